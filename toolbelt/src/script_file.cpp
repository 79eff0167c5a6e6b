// Loading, parsing and running script files.
#include "script_file.h"

#include "host.h"
#include "messages.h"

#include <script/engines.h>
#include <ui/types.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace zv::toolbelt {

namespace {

// Other code tells the languages apart by the address of these two objects, so a language must be
// passed by reference to one of them, never as a copy. callWithParentheses decides whether
// RunScript appends "()" to the call line it adds after the file text.
const ScriptLanguage kVBScript{"VBScript", script::CLSID_VBScript, "Sub", "'", "'DESCRIPTION:", false};
const ScriptLanguage kJScript{"JScript", script::CLSID_JScript, "function", "//", "//DESCRIPTION:", true};

// Each byte goes through std::tolower as unsigned char, so only single-byte letters fold. Strings
// of different length never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The first word of s (up to a blank, tab or "(") and the rest.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view s) {
    s = TrimLeft(s);
    std::size_t end = 0;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '(') ++end;
    return {s.substr(0, end), s.substr(end)};
}

// A leading digit rejects the name, and only letters, digits, "_" and "$" are accepted: "Go$2"
// passes, while "2Go" and "Go-2" do not.
bool IsIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

std::filesystem::file_time_type ModifiedTime(const std::string& path, bool& ok) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    ok = !ec;
    return t;
}

}  // namespace

const ScriptLanguage& LanguageOfPath(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    // Only the extension decides. "Tools.JS" gives JScript, while "tools.scr", "tools.vbs" or a
    // path with no extension give VBScript.
    return EqualNoCase(p.extension().string(), ".js") ? kJScript : kVBScript;
}

std::optional<std::string> DeclaredName(const ScriptLanguage& language, std::string_view line) {
    auto [word, rest] = FirstWord(line);
    // Trace of "Public Sub Go(x)": "Public" is dropped, and "Sub" matches the keyword without
    // regard to case. The rest " Go(x)" starts with a blank, and the next word stops at "(",
    // giving "Go". JScript keeps case, so "Function go" declares nothing.
    if (&language == &kVBScript && (EqualNoCase(word, "Public") || EqualNoCase(word, "Private"))) {
        std::tie(word, rest) = FirstWord(rest);
    }
    bool keyword = &language == &kVBScript ? EqualNoCase(word, language.keyword) : word == language.keyword;
    // The keyword must be followed by a blank or tab, so "Sub(" or a bare "Sub" declares nothing.
    if (!keyword || rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
    auto [name, after] = FirstWord(rest);
    if (!IsIdentifier(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> DescriptionOf(const ScriptLanguage& language, std::string_view line) {
    std::size_t at = line.find(language.descriptionMark);
    if (at == std::string_view::npos) return std::nullopt;
    // The mark is matched with case anywhere in the line, and the text after it is kept as it
    // stands: "'DESCRIPTION: Counts lines" gives " Counts lines".
    std::string_view text = line.substr(at + std::string_view(language.descriptionMark).size());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

ScriptFile::ScriptFile(std::string path) : path_(std::move(path)), language_(&LanguageOfPath(path_)) {}

ScriptFile::~ScriptFile() {
    ShutdownEngine();
}

bool ScriptFile::Load() {
    // The file is read in binary and each trailing carriage return is removed, so text_ holds "\n"
    // breaks only, one after every line.
    std::ifstream in(path_, std::ios::binary);
    if (!in) return false;
    bool ok = false;
    auto modified = ModifiedTime(path_, ok);
    // A file whose time cannot be read still loads, and modified_ stays empty for HasChanged to
    // compare.
    modified_ = ok ? std::optional(modified) : std::nullopt;
    text_.clear();
    scripts_.clear();
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // A hard read error returns false after text_ and scripts_ were cleared, so the file then
    // lists no scripts.
    if (in.bad()) return false;
    for (const std::string& line : lines) text_ += line + "\n";
    // A declaration's next line may describe it; if it does not, it may itself be a declaration.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<std::string> name = DeclaredName(*language_, lines[i]);
        if (!name) continue;
        // Lines count from 1, as do the error positions RecordScriptError receives.
        ScriptEntry entry{*name, static_cast<int>(i + 1), 1, {}};
        if (i + 1 < lines.size()) {
            if (auto description = DescriptionOf(*language_, lines[i + 1])) {
                entry.description = *description;
                // Skipping the description line keeps it from being tested as a declaration.
                ++i;
            }
        }
        scripts_.push_back(std::move(entry));
    }
    return true;
}

bool ScriptFile::HasChanged() const {
    bool ok = false;
    auto now = ModifiedTime(path_, ok);
    // When either time is missing, the result is whether exactly one exists. No time at load and
    // none now gives false, while a time at load and none now gives true.
    if (!ok || !modified_) return ok != modified_.has_value();
    return now != *modified_;
}

bool ScriptFile::Reload() {
    ShutdownEngine();
    scripts_.clear();
    text_.clear();
    return Load();
}

const ScriptEntry* ScriptFile::FindScript(std::string_view name) const {
    // From the last entry back: of a name declared twice, the later declaration is the one an engine runs.
    for (auto e = scripts_.rbegin(); e != scripts_.rend(); ++e) {
        bool same = &Language() == &kVBScript ? EqualNoCase(e->name, name) : e->name == name;
        if (same) return &*e;
    }
    return nullptr;
}

void ScriptFile::RecordScriptError(long line, long column, const std::string& description) {
    errorLine_ = line;
    errorColumn_ = column;
    errorText_ = description;
}

std::string ScriptFile::SourceLine(long n) const {
    if (n >= 1) {
        std::size_t start = 0;
        // For text_ "a\nb\n", n = 2 returns "b". With n = 3 the loop reaches the text's end and
        // falls through to the not-available string, as does any n below 1.
        for (long i = 1; start < text_.size(); ++i) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            if (i == n) return text_.substr(start, end - start);
            start = end + 1;
        }
    }
    return Str(IDS_NOT_AVAILABLE);
}

void ScriptFile::OfferToEditAtError(const std::string& lead) {
    std::string message = lead + Format(IDS_ERROR_AT, static_cast<int>(errorLine_), static_cast<int>(errorColumn_)) +
                          Str(IDS_ERROR_SOURCE) + SourceLine(errorLine_) + Str(IDS_ERROR_REASON) + errorText_ +
                          Str(IDS_EDIT_SCRIPT);
    if (ShowMessage(message, ui::MB_YESNO | ui::MB_ICONEXCLAMATION) == ui::IDYES) {
        OpenFileAt(path_, errorLine_, errorColumn_);
    }
}

void ScriptFile::ShutdownEngine() {
    if (engine_) {
        engine_->Close();
        engine_.reset();
    }
}

bool ScriptFile::RunScript(const std::string& name) {
    // Only a procedure this file declares is run: the name becomes script text.
    const ScriptEntry* entry = FindScript(name);
    if (entry == nullptr) {
        ShowMessage(Format(IDS_SCRIPT_NOT_IN_FILE, name), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    }
    // Every run that gets past this point ends in ShutdownEngine, so the next run creates a new
    // engine.
    if (!engine_) {
        engine_ = CIdeScriptEngine::New();
        if (!engine_->Create(language_->clsid, this)) {
            ShowMessage(Str(IDS_NO_ENGINE), ui::MB_OK);
            ShutdownEngine();
            return false;
        }
    }
    // These are reset before parsing, so a negative errorLine_ afterwards means the engine
    // reported no position.
    errorLine_ = errorColumn_ = -1;
    errorText_.clear();
    // The whole file is parsed, followed by one call line built from the name FindScript matched,
    // not the caller's spelling. For a JScript entry "Go" the text ends with "\nGo()", and for
    // VBScript with "\nGo".
    std::string text = text_ + "\n" + entry->name + (language_->callWithParentheses ? "()" : "");
    bool ran = false;
    if (script::FAILED(engine_->ParseScript(script::Widen(text)))) {
        // The engine names the place of a syntax error when it knows it: the message then says where, and the
        // user may go there and mend it (the file's scripts stay listed, and run once the file parses).
        if (errorLine_ < 0) {
            ShowMessage(Str(IDS_PARSE_FAILED), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        } else {
            OfferToEditAtError(Str(IDS_PARSE_FAILED) + "\n");
        }
    } else if (script::SUCCEEDED(engine_->AddHostObjects())) {
        if (script::SUCCEEDED(engine_->Run())) {
            ran = true;
        } else if (errorLine_ < 0) {
            ShowMessage(Str(IDS_RUN_FAILED), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        } else {
            OfferToEditAtError({});
        }
    }
    // Disconnect and shutdown follow every outcome, so no script state survives this call.
    if (engine_) engine_->Disconnect();
    ShutdownEngine();
    return ran;
}

ScriptFile* ScriptLibrary::Find(std::string_view path) const {
    for (const auto& file : files_) {
        // Paths compare without case, so "C:\S\a.scr" finds "c:\s\A.SCR". The first match wins.
        if (EqualNoCase(file->Path(), path)) return file.get();
    }
    return nullptr;
}

ScriptFile* ScriptLibrary::LoadAndAdd(const std::string& path) {
    auto file = std::make_unique<ScriptFile>(path);
    if (!file->Load()) return nullptr;
    files_.push_back(std::move(file));
    return files_.back().get();
}

void ScriptLibrary::Clear() {
    for (auto& file : files_) file->ShutdownEngine();
    files_.clear();
}

ScriptSettings ScriptSettings::Read() {
    ScriptSettings s;
    s.directory = ProfileString("Scripts", "Directory", "");
    s.reloadPolicy = ProfileInt("Scripts", "ReloadPolicy", 1);
    // A stored policy outside 0 to 2 falls back to 1, which asks.
    if (s.reloadPolicy < 0 || s.reloadPolicy > 2) s.reloadPolicy = 1;
    return s;
}

bool ScriptSettings::Write() const {
    // && stops at the first failed write, so a failed directory write leaves ReloadPolicy
    // unwritten.
    return WriteProfileString("Scripts", "Directory", directory) && WriteProfileInt("Scripts", "ReloadPolicy", reloadPolicy);
}

bool AppendNewScript(const std::string& file, const std::string& name, const std::string& description,
                     std::string& declared) {
    std::string existing;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) existing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string procedure = name;
    // Up to two trailing parenthesis characters are removed, the declared name is cut at the first
    // "(", and "()" is appended. Both "Go()" and "Go" declare "Go" with the call form "Go()".
    if (!procedure.empty() && (procedure.back() == '(' || procedure.back() == ')')) {
        procedure.pop_back();
        if (!procedure.empty() && (procedure.back() == '(' || procedure.back() == ')')) procedure.pop_back();
    }
    declared = procedure.substr(0, procedure.find('('));
    procedure += "()";
    const ScriptLanguage& language = LanguageOfPath(file);
    std::string text;
    // A last line that is not empty (the file does not end with an empty line) gets a line break first.
    if (!existing.empty()) {
        std::string_view body = existing;
        if (body.back() == '\n') body.remove_suffix(1);
        std::size_t lastBreak = body.rfind('\n');
        std::string_view last = lastBreak == std::string_view::npos ? body : body.substr(lastBreak + 1);
        // Trace: "x\n" loses its final break and its last line "x" is not empty, so a break is
        // added. "x\n\n" and "x\r\n\r\n" end in an empty or "\r" line and get none.
        if (!last.empty() && last != "\r") text += "\n";
    }
    if (&language == &kJScript) {
        text += "function " + procedure + " {\n";
        text += "//DESCRIPTION: " + description + "\n";
        text += "    // TO DO : add your script source here\n";
        text += "}\n";
    } else {
        text += Str(IDS_NEW_SUB) + procedure + "\n";
        text += Str(IDS_NEW_DESCRIPTION) + description + "\n";
        text += Str(IDS_NEW_TODO) + "\n";
        text += Str(IDS_NEW_END) + "\n";
    }
    // Append mode creates the file when it is missing.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return false;
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace zv::toolbelt
