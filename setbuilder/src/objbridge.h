// The wizard's binding to the object run-time and the generator: LoadObjectRuntime, the column collection, the
// screen designer's fwnewss and the program generator's "FragmentEntry".
//
// The run-time is reached by name through langrt ("oops", "oopsgetmodulehandle", then the module's "cobinvoke"
// and "oopsgetclassobject"); the generator library is loaded by name ("fwdatagn": libfwdatagn.so, looked for as
// the dynamic loader does and then beside this library). The bindings are process-wide and guarded by one
// mutex: the user-interface thread binds at the start of a run, the generation thread again before it generates.
#pragma once

#include "blocks.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::setbuilder {

using ObjRef = std::uint32_t;

// What LoadObjectRuntime found: 0 when everything is bound, else the message id of the failure (6659 no
// object run-time, 6661 no generator library). The caller shows the message.
unsigned LoadObjectRuntime();

// Column collection operations (the collection is the SQL assistant's kind-2 query value).
std::vector<QueryColumn> ReadColumns(ObjRef collection);
// Selects every key column that is not selected (written back with "setValue"); the number added.
int ForceKeyColumns(ObjRef collection);

// Calls fwnewss with the block (800 bytes and the column entries); false when the entry is not there (the
// block's status byte then stays as it was).
bool CallNewScreenset(std::vector<std::uint8_t>& block);

struct GeneratorCall {
    int interfaceType = 1;
    std::string programName;
    std::string baseName;
    ObjRef table = 0, columns = 0, kind4 = 0, kind5 = 0;
    std::string connectString;
    std::uint32_t progressWindow = 0;
    std::vector<std::uint8_t> screensetPath;  // the 256 bytes of NEWSET_PARAMS from offset 1
};
// Builds GENERATION_PARAMS and sends "FragmentEntry" to fwcblgen; the method's return code (-1 when not bound).
// The text objects made for the call are released afterwards and the credentials never outlive it.
int CallProgramGenerator(const GeneratorCall& call);

// Tests: how names are found. `routine` replaces langrt's cobgetfuncaddr(0, name); `library` names the
// generator library to load. Empty functions / names restore the defaults.
void SetRuntimeLookupForTesting(std::function<void*(const char*)> routine, std::string library = {});

}  // namespace zv::setbuilder
