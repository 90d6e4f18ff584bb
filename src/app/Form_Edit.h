#pragma once
// The mapping editor: a small modal dialog for a mapping's four settings,
// made for one call of EditMapItem and freed at its end. Main thread only.

#include "vcl/Controls.h"

#include <QDialog>
#include <QLabel>

class TListItem;

class TEditForm : public QDialog {
  public:
    // The modal results: only OK counts.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    static constexpr int kClientWidth = 185;
    static constexpr int kClientHeight = 193;
    static constexpr int kBorderWidth = 5;

    explicit TEditForm(QWidget* owner);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    TEdit* NameEdit;
    TEdit* DefaultPortEdit;
    TEdit* MappedHostEdit;
    TEdit* MappedPortEdit;
    TButton* Btn_OK;
    TButton* Btn_Cancel;

    // The row being edited; none while a mapping is being added.
    TListItem* EditItem = nullptr;

    // Shows the dialog centred on the desktop with the focus in NameEdit, its
    // text selected, and returns mrOk or mrCancel once it has closed.
    int ShowModal();

    // Cancel, the close box, the system menu and Alt+F4 all give mrCancel.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLabel* addLabel(QWidget* client, const char* caption, int top);
    TEdit* addEdit(QWidget* client, int top);
};
