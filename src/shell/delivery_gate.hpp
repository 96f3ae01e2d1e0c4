#pragma once
// The channel deliveries into a page that the page has not finished running. While one is out, a
// flush waits for its answer and then sends everything that came meanwhile in one call: a flood of
// output reaches the page in few large calls, each as large as what came while the page ran the
// last, and an echo on a quiet page goes at once. Main thread only.

#include <cstdint>

namespace shell {

class DeliveryGate {
  public:
    // Whether a flush may send now; when not, the answer that opens the gate asks for it.
    bool open() {
        if (out_ == 0)
            return true;
        held_ = true;
        return false;
    }
    // A delivery went out; what it returns goes with its answer.
    std::uint64_t sent() {
        ++out_;
        return epoch_;
    }
    // A delivery's answer came: true when a held flush must run now.
    bool answered(std::uint64_t epoch) {
        if (epoch != epoch_ || out_ == 0 || --out_ > 0 || !held_)
            return false;
        held_ = false;
        return true;
    }
    // A new page: the deliveries out belong to the one before, and their answers count no more.
    void reset() {
        ++epoch_;
        out_ = 0;
        held_ = false;
    }

  private:
    unsigned out_ = 0;
    bool held_ = false;
    std::uint64_t epoch_ = 0;
};

} // namespace shell
