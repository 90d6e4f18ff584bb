#pragma once
// The mapping editor: a small modal dialog for a mapping's four settings,
// made for one call of EditMapItem and freed at its end. Main thread only.

#include "vcl/Controls.h"
#include "vcl/Forms.h"

class TListItem;

class TEditForm : public TForm {
  public:
    static constexpr int kClientWidth = 185;
    static constexpr int kClientHeight = 193;
    static constexpr int kBorderWidth = 5;

    // The owner is the window that the dialog belongs to, of the same
    // application.
    explicit TEditForm(TForm& owner);

    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TEdit* NameEdit;
    TEdit* DefaultPortEdit;
    TEdit* MappedHostEdit;
    TEdit* MappedPortEdit;
    TButton* Btn_OK;
    TButton* Btn_Cancel;

    // The row being edited; none while a mapping is being added.
    TListItem* EditItem = nullptr;

  private:
    TLabel* addLabel(const char* caption, int top);
    TEdit* addEdit(int top);
    TButton* addButton(const char* caption, int left, int modalResult);
};
