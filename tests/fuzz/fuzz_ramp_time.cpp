// The Time label reads three typed fields as numbers; the Move Profile reads them and
// Steps, and works out the whole move.
#include "core/move_profile.h"
#include "core/ramp_time.h"

#include <QLocale>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    auto field = [&](int i) {
        return i < fields.size() ? QString::fromLatin1(fields[i]) : QString();
    };
    (void)korvan::ramp_time_text(field(0), field(1), field(2), QLocale::c());
    for (const bool sends_steps : {true, false}) {
        const auto move =
            korvan::move_of_fields(field(0), field(1), field(2), field(3), sends_steps);
        if (move.profile) {
            const auto phases = move.profile->phases();
            const auto runs = move.profile->runs();
            // The levels drawn add up to the move the times describe.
            if (runs.empty() || runs.back().end_tick() != phases.total_ticks() ||
                phases.total_ticks() != move.profile->ticks_for(move.profile->distance()))
                __builtin_trap();
        }
    }
    return 0;
}
