// Ctrl-C during a long call of the trajectory library: the first SIGINT only asks the call to
// stop (through its progress function), so that it returns and releases what it holds; the run
// then ends as any interrupted run does. A second SIGINT acts at once, as it would without this.
#pragma once

namespace veltrane::cli {

class InterruptWatch {
  public:
    // Catches SIGINT until destroyed (unless SIGINT was ignored when the program started).
    InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch();

    // Whether a SIGINT came since the watch began.
    [[nodiscard]] static bool interrupted();

    // Puts back the handling SIGINT had before and raises it: the run ends as an interrupted one.
    [[noreturn]] void act_as_interrupted();

  private:
    void restore();
    bool installed_ = false;
};

}  // namespace veltrane::cli
