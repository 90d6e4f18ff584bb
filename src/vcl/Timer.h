#pragma once
// A timer of a form: OnTimer runs on the main thread, from the message loop
// (also a modal one: a dialog's or a message box's), every Interval
// milliseconds while it is enabled, under the error display as every event
// handler. A tick that is due while the previous one still runs is left
// out. Main thread only.

#include "vcl/Component.h"

#include <functional>
#include <memory>

class TApplication;
class TForm;
class TNativeTimer;

class TTimer : public TComponent {
  public:
    // Made with new for its form, which frees it; disabled until Enable.
    explicit TTimer(TForm& form);
    ~TTimer() override;

    void SetInterval(int milliseconds);
    int Interval() const { return m_interval; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }

    std::function<void()> OnTimer;

  private:
    void tick();

    TApplication& m_application;
    int m_interval = 1000;
    bool m_enabled = false;
    bool m_ticking = false; // inside OnTimer
    std::unique_ptr<TNativeTimer> m_native;
};
