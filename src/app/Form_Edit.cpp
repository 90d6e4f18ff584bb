#include "app/Form_Edit.h"

#include <QKeyEvent>
#include <QScreen>

TEditForm::TEditForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Port Editor"));
    // a sizeable frame with both buttons, but the window always comes back to
    // the size of its contents
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setFont(FormFont());
    setFixedSize(kClientWidth + 2 * kBorderWidth, kClientHeight + 2 * kBorderWidth);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setGeometry(kBorderWidth, kBorderWidth, kClientWidth, kClientHeight);

    Label1 = addLabel(client, "Name:", 0);
    NameEdit = addEdit(client, 16);
    Label2 = addLabel(client, "Default Port:", 40);
    DefaultPortEdit = addEdit(client, 56);
    Label3 = addLabel(client, "Mapped Host", 80);
    MappedHostEdit = addEdit(client, 96);
    Label4 = addLabel(client, "Mapped Port:", 120);
    MappedPortEdit = addEdit(client, 136);

    Btn_OK = new TButton(QStringLiteral("OK"), client);
    Btn_OK->setGeometry(64, 168, 57, 25);
    connect(Btn_OK, &QAbstractButton::clicked, this, [this] { done(mrOk); });
    Btn_Cancel = new TButton(QStringLiteral("Cancel"), client);
    Btn_Cancel->setGeometry(128, 168, 57, 25);
    connect(Btn_Cancel, &QAbstractButton::clicked, this, [this] { done(mrCancel); });

    setTabOrder(NameEdit, DefaultPortEdit);
    setTabOrder(DefaultPortEdit, MappedHostEdit);
    setTabOrder(MappedHostEdit, MappedPortEdit);
    setTabOrder(MappedPortEdit, Btn_OK);
    setTabOrder(Btn_OK, Btn_Cancel);
}

QLabel* TEditForm::addLabel(QWidget* client, const char* caption, int top) {
    auto* label = new QLabel(QString::fromLatin1(caption), client);
    label->setTextFormat(Qt::PlainText);
    label->move(0, top);
    label->adjustSize();
    return label;
}

// A line edit selects its whole text when the keyboard brings the focus in.
TEdit* TEditForm::addEdit(QWidget* client, int top) {
    auto* edit = new TEdit(client);
    edit->setGeometry(0, top, 185, 21);
    return edit;
}

int TEditForm::ShowModal() {
    if (QScreen* display = screen()) {
        const QRect desktop = display->virtualGeometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
    }
    NameEdit->setFocus(Qt::OtherFocusReason);
    NameEdit->selectAll();
    return exec();
}

void TEditForm::reject() {
    done(mrCancel);
}

// Escape closes nothing here; Enter in a field is not passed on to any button.
void TEditForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
