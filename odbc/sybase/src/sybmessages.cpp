// Messages kept back from one call for the next; shared by the Sybase and SQL Server drivers.
#include "sybmessages.h"

#include <algorithm>

std::size_t sybPostedCount() {
    BaseErrorList* list = KaErrorKeeper::current();
    return list ? list->count() : 0;
}

void SybHeldMessages::holdFrom(std::size_t from) {
    BaseErrorList* list = KaErrorKeeper::current();
    if (!list) return;
    // taken from the end, so the list's own removal serves; put back in posting order
    std::vector<std::unique_ptr<BaseError>> taken;
    while (list->count() > from) {
        taken.push_back(std::make_unique<BaseError>(*list->last()));
        list->removeLast();
    }
    std::reverse(taken.begin(), taken.end());
    for (auto& e : taken) held_.push_back(std::move(e));
}

void SybHeldMessages::post() {
    std::vector<std::unique_ptr<BaseError>> held = std::move(held_);
    held_.clear();
    for (auto& e : held) KaErrorKeeper::addError(std::move(e));
}
