// The simulated board reads whatever the line brings; it must stay bounded.
#include "sim/board_model.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qint64 now = 0;
    korvan::sim::BoardModel board([&now] { return now; });
    // Feed in two pieces, with time passing between them, as a line would.
    const std::size_t half = size / 2;
    board.feed(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(half)));
    now += 5000;
    board.feed(QByteArrayView(reinterpret_cast<const char*>(data) + half, qsizetype(size - half)));
    if (board.buffered() > korvan::sim::BoardModel::kMaxFrame)
        std::abort();
    return 0;
}
