#pragma once
// Anything that a form owns and frees with itself: its controls and its
// image lists.

class TComponent {
  public:
    virtual ~TComponent() = default;
};
