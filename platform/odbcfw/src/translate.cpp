// Character translation through a translator library (odbcfw/translator.h): loading it for a connection and
// passing text through its two functions.
#include <odbcfw/handles.h>
#include <odbcfw/translator.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

struct KaTranslator {
    void* library = nullptr;
    KaTranslateFunction toDataSource = nullptr;
    KaTranslateFunction toDriver = nullptr;
    ~KaTranslator() {
        if (library != nullptr) dlclose(library);
    }
};

// An empty path unloads the current translator. Otherwise the new library is loaded into a fresh
// object, and translator_ and translateLibrary_ change only once both functions are found. On any
// failure the previous translator stays in place, and the new handle is closed when t is
// destroyed.
KaStatus BaseConnection::setTranslateLibrary(const std::string& path) {
    if (path.empty()) {
        translator_.reset();
        translateLibrary_.clear();
        return KA_OK;
    }
    // The path is the application's or the data source's choice, as with a driver library; it is opened as given.
    auto t = std::make_shared<KaTranslator>();
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved dependencies fails
    // here rather than at its first translation. RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    t->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (t->library == nullptr) {
        // dlerror can return null, so a fixed reason stands in for it in the message.
        const char* why = dlerror();
        addOdbcError(kaErrTranslationDll) << (path + ": " + (why != nullptr ? why : "cannot be loaded"));
        return KA_FAIL;
    }
    t->toDataSource = reinterpret_cast<KaTranslateFunction>(dlsym(t->library, kaDriverToDataSourceName));
    t->toDriver = reinterpret_cast<KaTranslateFunction>(dlsym(t->library, kaDataSourceToDriverName));
    // Both directions are required. Returning here destroys t, whose destructor closes the library
    // just opened.
    if (t->toDataSource == nullptr || t->toDriver == nullptr) {
        addOdbcError(kaErrTranslationDll) << (path + ": not a translator library (" + kaDriverToDataSourceName +
                                              " and " + kaDataSourceToDriverName + " are needed)");
        return KA_FAIL;
    }
    translator_ = std::move(t);
    translateLibrary_ = path;
    return KA_OK;
}

// When translatorFromApplication_ is set, this returns before reading TranslationDLL and
// TranslationOption, so the data source's settings never replace the application's.
KaStatus BaseConnection::loadDataSourceTranslator(KaValueParser& parser) {
    if (translatorFromApplication_) return KA_OK;
    std::string library, option;
    // The empty default means no library, which setTranslateLibrary treats as unloading any
    // current translator.
    getConnectionValue(parser, nullptr, "TranslationDLL", "", library);
    getConnectionValue(parser, nullptr, "TranslationOption", "0", option);
    char* end = nullptr;
    const unsigned long number = std::strtoul(option.c_str(), &end, 10);
    // This rejects empty text (end stays at the start), trailing characters such as the x in
    // "12x", and values wider than 32 bits, for example 4294967296.
    if (end == option.c_str() || *end != '\0' || number > 0xFFFFFFFFul) {
        addOdbcError(kaErrTranslationDll) << ("the translation option is not a number: " + option);
        return KA_FAIL;
    }
    // The option is stored before the library is loaded, so it stays set even when loading fails.
    translateOption = static_cast<SQLUINTEGER>(number);
    return setTranslateLibrary(library);
}

// This translates in place. It does nothing when there is no translator, no buffer, or a length of
// zero or less, so negative markers such as SQL_NTS and SQL_NULL_DATA pass through untouched.
KaStatus BaseConnection::translate(bool toSource, int kind, char* buffer, SQLLEN length) {
    if (translator_ == nullptr || buffer == nullptr || length <= 0) return KA_OK;
    // The translator takes SQLINTEGER lengths, so anything larger than 0x7FFFFFFF cannot be passed
    // without being cut.
    if (length > 0x7FFFFFFF) {
        addOdbcError(kaErrGeneral) << "the text is too long to be translated";
        return KA_FAIL;
    }
    // The translator writes into the caller's buffer from a copy of the input, and must keep the length.
    std::vector<char> in(buffer, buffer + length);
    SQLINTEGER outLength = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = "";
    SQLSMALLINT messageLength = 0;
    // toSource picks the driver-to-data-source direction; otherwise text goes from the data source
    // to the driver.
    KaTranslateFunction fn = toSource ? translator_->toDataSource : translator_->toDriver;
    // The output capacity equals the input length, so the translator has no room to grow the text.
    const int ok = fn(translateOption, static_cast<SQLSMALLINT>(kind), in.data(), static_cast<SQLINTEGER>(length),
                      buffer, static_cast<SQLINTEGER>(length), &outLength, message, sizeof message, &messageLength);
    // On failure, or on a changed length, the original bytes are copied back so the caller keeps
    // untranslated text. The message is bounded with strnlen because the translator need not
    // terminate it.
    if (!ok || outLength != length) {
        std::memcpy(buffer, in.data(), in.size());
        std::string why = ok ? "the translation changed the length of the text"
                             : std::string(reinterpret_cast<char*>(message),
                                           strnlen(reinterpret_cast<char*>(message), sizeof message));
        addOdbcError(kaErrGeneral) << ("translation failed: " + (why.empty() ? std::string("no reason given") : why));
        return KA_FAIL;
    }
    return KA_OK;
}
