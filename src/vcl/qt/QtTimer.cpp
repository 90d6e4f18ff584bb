// The Qt face of the timer: a QTimer of the main thread, whose ticks every
// event loop delivers, a modal one's too.

#include "vcl/Native.h"

#include <QTimer>

namespace {

class TQtTimer : public TNativeTimer {
  public:
    explicit TQtTimer(std::function<void()> tick) {
        QObject::connect(&m_timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    }
    void Start(int interval) override { m_timer.start(interval); }
    void Stop() override { m_timer.stop(); }

  private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<TNativeTimer> MakeNativeTimer(std::function<void()> tick) {
    return std::make_unique<TQtTimer>(std::move(tick));
}
