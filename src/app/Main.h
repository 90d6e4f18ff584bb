#pragma once
// The main window: the list of mappings with their status, the five commands
// and the link label. It holds no mapping logic of its own: each handler calls
// one mapping routine. Main thread only.

#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/ImageList.h"
#include "vcl/ListView.h"

#include <string>

class TMainForm : public TForm {
  public:
    static constexpr int kClientWidth = 545;
    static constexpr int kClientHeight = 265;
    static constexpr int kBorderWidth = 7;

    // Builds the window and runs FormCreate, which loads the mapping file;
    // what the load raises is shown before the window is first shown. A file
    // that is there but cannot be read is never written: the close says that
    // the mappings were not saved instead.
    TMainForm(TApplication& application, std::string mappingFile);
    ~TMainForm() override;

    TListView* MapList;
    TButton* Button4; // Start
    TButton* Button5; // Stop
    TButton* Button2; // Add
    TButton* Button3; // Edit
    TButton* Button1; // Remove
    TLabel* Label2;   // the maker's web address
    TImageList* MainImageList;

    void FormCreate();
    void FormClose();
    void Button4Click();
    void Button5Click();
    void Button2Click();
    void Button3Click();
    void Button1Click();
    void Label2Click();

    // Ends the program the way the close button does, for the end of the
    // desktop session and the end signals. An open dialog or message box is
    // dismissed first: the editor then ends as after Cancel, touching no row,
    // and a box only ever comes after its handler has ended.
    void CloseForEnd();

    // True once FormClose has run: it runs at most once.
    bool Closed() const { return m_closed; }

  private:
    void buildMapList();
    void buildButtons();
    void buildLink();

    const std::string m_mappingFile;
    bool m_closed = false;
    bool m_fileUnread = false; // there but not readable at the load: never saved
};
