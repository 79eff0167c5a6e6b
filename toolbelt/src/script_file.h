// Script files: a text file of script procedures, parsed for their declarations and one-line descriptions, and
// run one procedure at a time in a fresh engine.
//
// The language follows the file: a ".js" file holds JScript functions ("function Name(...)", described by a
// "//DESCRIPTION:" line and called as "Name()"); any other file (the usual ".scr") holds VBScript procedures
// ("Sub Name(...)", "'DESCRIPTION:", called by name). Both engines come with platform/script. A declaration is a
// line whose first word is the keyword (after "Public" or "Private" for VBScript), never a comment or "End Sub";
// a name is looked up from the last declaration back, as the engines let a later declaration replace an earlier.
//
// The library owns the loaded files; paths compare without regard to case.
#pragma once

#include "script_host.h"

#include <script/activscp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::toolbelt {

struct ScriptLanguage {
    const char* name;
    script::CLSID clsid;
    const char* keyword;           // "Sub", "function"
    const char* commentPrefix;     // "'", "//"
    const char* descriptionMark;   // "'DESCRIPTION:", "//DESCRIPTION:"
    bool callWithParentheses;      // the call line is "Name()" rather than "Name"
};

const ScriptLanguage& LanguageOfPath(std::string_view path);

struct ScriptEntry {
    std::string name;
    int line = 0;  // the declaration's line, from 1
    int flag = 1;
    std::string description;
};

class ScriptFile final : public ScriptErrorSink {
public:
    explicit ScriptFile(std::string path);
    ~ScriptFile();

    bool Load();
    bool HasChanged() const;
    bool Reload();
    // Runs the named script; false when it did not run to its end (the reason was shown).
    bool RunScript(const std::string& name);
    // Line n (from 1) of the text, or "Not Available".
    std::string SourceLine(long n) const;
    void ShutdownEngine();

    const std::string& Path() const { return path_; }
    const std::string& Text() const { return text_; }
    const std::vector<ScriptEntry>& Scripts() const { return scripts_; }
    const ScriptEntry* FindScript(std::string_view name) const;
    const ScriptLanguage& Language() const { return *language_; }

    void RecordScriptError(long line, long column, const std::string& description) override;

private:
    // Shows lead, then the last error's place, source line and reason, and opens the file there on Yes.
    void OfferToEditAtError(const std::string& lead);

    std::string path_;
    const ScriptLanguage* language_;
    std::string text_;
    std::vector<ScriptEntry> scripts_;
    std::optional<std::filesystem::file_time_type> modified_;
    script::ComPtr<CIdeScriptEngine> engine_;
    long errorLine_ = -1, errorColumn_ = -1;
    std::string errorText_;
};

// The name of a declaration on this line, or nullopt when the line declares nothing.
std::optional<std::string> DeclaredName(const ScriptLanguage& language, std::string_view line);
// The description on this line, or nullopt when it holds none.
std::optional<std::string> DescriptionOf(const ScriptLanguage& language, std::string_view line);

class ScriptLibrary {
public:
    ScriptFile* Find(std::string_view path) const;
    // Loads a file and adds it; nullptr when it cannot be read (nothing is added).
    ScriptFile* LoadAndAdd(const std::string& path);
    const std::vector<std::unique_ptr<ScriptFile>>& Files() const { return files_; }
    // Shuts every engine down and forgets every file.
    void Clear();

private:
    std::vector<std::unique_ptr<ScriptFile>> files_;
};

// The settings of the script library, kept in the application's profile (section "Scripts").
struct ScriptSettings {
    std::string directory;  // the default script directory, whose script files are loaded at start-up
    int reloadPolicy = 1;   // 0 reload changed files, 1 ask, 2 never
    static ScriptSettings Read();
    bool Write() const;
};

// Appends a new script to file (created when missing) as the New Script dialog asks; false when the file
// cannot be written. The declared name (up to "(") goes to `declared`.
bool AppendNewScript(const std::string& file, const std::string& name, const std::string& description,
                     std::string& declared);

}  // namespace zv::toolbelt
