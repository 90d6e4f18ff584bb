#include "app/Form_Edit.h"

// ShowModal centres the dialog and puts the focus in NameEdit, the first of
// the tab order, with its text selected. OK and Cancel end it through their
// modal results; the close box, the system menu and Alt+F4 give mrCancel.
TEditForm::TEditForm(TForm& owner) : TForm(owner.Application(), &owner) {
    SetCaption("Port Editor");
    SetBorderStyle(TBorderStyle::bsSizeable);
    SetClientSize(kClientWidth, kClientHeight, kBorderWidth);

    Label1 = addLabel("Name:", 0);
    NameEdit = addEdit(16);
    Label2 = addLabel("Default Port:", 40);
    DefaultPortEdit = addEdit(56);
    Label3 = addLabel("Mapped Host", 80);
    MappedHostEdit = addEdit(96);
    Label4 = addLabel("Mapped Port:", 120);
    MappedPortEdit = addEdit(136);
    Btn_OK = addButton("OK", 64, mrOk);
    Btn_Cancel = addButton("Cancel", 128, mrCancel);

    SetTabOrder({NameEdit, DefaultPortEdit, MappedHostEdit, MappedPortEdit, Btn_OK, Btn_Cancel});
}

TLabel* TEditForm::addLabel(const char* caption, int top) {
    auto* label = new TLabel(*this);
    label->SetCaption(caption);
    label->MoveTo(0, top);
    return label;
}

TEdit* TEditForm::addEdit(int top) {
    auto* edit = new TEdit(*this);
    edit->SetBounds(0, top, 185, 21);
    return edit;
}

TButton* TEditForm::addButton(const char* caption, int left, int modalResult) {
    auto* button = new TButton(*this);
    button->SetCaption(caption);
    button->SetBounds(left, 168, 57, 25);
    button->SetModalResult(modalResult);
    return button;
}
