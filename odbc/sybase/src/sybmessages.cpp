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

int sybLogonWithLargestPacket(int asked, const std::function<bool(int bytes)>& logon,
                              const std::function<void()>& logoff) {
    constexpr SQLINTEGER kPacketTooLarge = 4024;
    const std::size_t start = sybPostedCount();
    // one attempt: connected, refused for its size, or failed otherwise
    enum class Outcome { connected, tooLarge, failed };
    auto attempt = [&](int bytes) {
        std::size_t before = sybPostedCount();
        if (logon(bytes)) return Outcome::connected;
        BaseErrorList* list = KaErrorKeeper::current();
        for (std::size_t i = before; list && i < list->count(); ++i)
            if (list->at(i)->nativeCode() == kPacketTooLarge) return Outcome::tooLarge;
        return Outcome::failed;
    };
    Outcome first = attempt(asked);
    if (first == Outcome::connected) return asked;
    if (first == Outcome::failed || asked <= 512) return 0;
    int lo = 1, hi = (asked - 1) / 512, best = 0;  // in units of 512 bytes
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        Outcome o = attempt(mid * 512);
        if (o == Outcome::failed) return 0;
        if (o == Outcome::tooLarge) {
            hi = mid - 1;
            continue;
        }
        logoff();
        best = mid;
        lo = mid + 1;
    }
    if (best == 0) return 0;
    BaseErrorList* list = KaErrorKeeper::current();
    while (list && list->count() > start) list->removeLast();
    return logon(best * 512) ? best * 512 : 0;
}
