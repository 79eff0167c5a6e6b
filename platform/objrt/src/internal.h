// Shared helpers of the run-time's class files: where the installation's templates are, the IDE project the
// IDE classes write to, and small conveniences for methods.
#pragma once

#include <string>
#include <string_view>

#include "objrt/objrt.h"
#include "objrt/proplist.h"

namespace zv::objrt::detail {

// The folder of the property lists and page templates: $ZV_TEMPLATE_DIR, else share/zv/templates beside the
// folder that holds libobjrt.
std::string template_dir();

// A plain file name (no folder part, not "." or ".."), safe to join to a folder.
bool plain_file_name(std::string_view name);

// Gives `ref` through the returning item; kObjrtBadObject when it is null.
inline int give_new(Call& call, ObjRef ref) {
    call.give(ref);
    return ref == kNull ? kObjrtBadObject : kObjrtOk;
}

// The text an object stands for: a file name's full path, a chararry's text up to its first zero.
std::string text_value(ObjRef object);

}  // namespace zv::objrt::detail

namespace zv::objrt {
// Property lists as objects (proplist_class.cpp).
bool store_value(proplist::List& list, std::string_view name, ObjRef value);
std::shared_ptr<proplist::List> proplist_of(ObjRef object);
ObjRef make_proplist(std::shared_ptr<proplist::List> list);
}  // namespace zv::objrt
