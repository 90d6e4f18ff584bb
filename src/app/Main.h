#pragma once
// The main window: the list of mappings with their status, the five commands
// and the link label. It holds no mapping logic of its own: each handler calls
// one mapping routine. Main thread only.

#include "app/FileMappings.h"
#include "mapping/KestranaLib.h"
#include "service/ServiceStatus.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/ImageList.h"
#include "vcl/ListView.h"
#include "vcl/Timer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TFileWatch;
class TInstanceLock;
class TServiceChannel;
class TServiceLink;

class TMainForm : public TForm {
  public:
    static constexpr int kClientWidth = 545;
    static constexpr int kClientHeight = 265;
    static constexpr int kBorderWidth = 7;

    // Builds the window and runs FormCreate, which loads the mapping file;
    // what the load raises is shown before the window is first shown. A file
    // that is there but cannot be read is never written: the close says that
    // the mappings were not saved instead.
    //
    // The window follows its file: kFollowTime after a change by anyone
    // (the editor closed first), it reads the file again when it can be read
    // whole, and each mapping that the change touched reaches its row, as
    // the program without its window applies it: in place on the same
    // endpoint, stopped and started on a new one, started when new, stopped
    // when removed or disabled. So the save at the close writes what the
    // user last saw. Nothing is followed once the close has begun.
    //
    // With serviceLock (the window's lock on the file, which a program
    // without its window holds), the window runs no mapping: that program
    // does, and each row shows its state of the row's mapping, asked for
    // every kServiceInterval. Every change (OK in the editor, Start, Stop,
    // Add, Remove) is an edit of the file as it stands: read under the edit
    // lock, that one mapping changed, the file replaced; that program is
    // then asked to read it now, and a start that fails there is shown in
    // the error display. A mapping that someone else has changed since the
    // window showed it is not overwritten: the rows show the file, and a box
    // says so. The close writes nothing. Once that program has ended, the
    // window takes the lock, starts the enabled mappings itself, as it does
    // at its start, and then says so.
    // With serviceLock held (the window alone, holding its lock), the window
    // answers the service channel under the lock's key: a program without
    // its window that starts on the file takes precedence, and the window
    // hands the mappings over to it and goes on beside it.
    TMainForm(TApplication& application, std::string mappingFile,
              TInstanceLock* serviceLock = nullptr);
    ~TMainForm() override;

    static constexpr int kServiceInterval = 400; // milliseconds
    static constexpr std::chrono::milliseconds kFollowTime{500};
    static constexpr int kChannelInterval = 100; // milliseconds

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

    // True while a program without its window runs the mappings.
    bool BesideService() const { return m_service != nullptr; }

  private:
    void buildMapList();
    void buildButtons();
    void buildLink();
    void saveOrRaise();
    // How a row takes its record's settings: ApplyMapItem, or beside the
    // program without its window the save and that program's reload.
    TMapItemApply applier();
    bool runs(TListItem* row) const;

    // the file followed (MainFollow.cpp)
    void watchFile();
    void pollFile();
    void followFile();
    TFollowRows followRows();

    // beside the program without its window: each change an edit of the
    // file as it stands (MainEdit.cpp)
    void editFile(TListItem* row, bool remove);

    // beside the program without its window (MainService.cpp)
    void serviceApply(TListItem* row, TMapItem* item);
    void serviceChanged();
    // rowsToo: the rows show the program's states; without, under the
    // editor, only the program's end is looked for
    void followService(bool rowsToo = true);
    std::vector<int> pairRows() const;
    void showServiceStates();
    const TMappingState* serviceState(TListItem* row) const;
    void takeOver();
    // information: the box informs (the service's end) rather than reports
    // a failure
    void sayLater(std::string text, bool information = false);
    void leaveToWindow();
    // the window that holds the lock, on the channel (MainHandOver.cpp)
    void openChannel();
    void serveChannel();
    std::string handOver(const std::string& asker);

    const std::string m_mappingFile;
    bool m_closed = false;
    bool m_fileUnread = false;               // there but not readable at the load: never saved
    std::unique_ptr<TServiceLink> m_service; // while a program without its window runs them
    TTimer* m_serviceTimer = nullptr;
    TInstanceLock* m_lock = nullptr;            // the window's own on the file, when it has one
    std::unique_ptr<TServiceChannel> m_channel; // while the window holds the lock
    TTimer* m_channelTimer = nullptr;           // takes the channel's requests
    TTimer* m_sayTimer = nullptr;               // shows m_said
    struct TSaid {
        std::string text;
        bool information = false;
    };
    std::vector<TSaid> m_said;                  // to be said once the handler has ended
    std::vector<TMappingState> m_serviceStates; // as the program last told them
    TFileMappings m_file;                       // what the rows last took of the file
    TTimer* m_followTimer = nullptr;
    // Set by the watch's thread, read by the main thread's timer.
    std::atomic<bool> m_fileChanged{false};
    std::atomic<std::chrono::steady_clock::rep> m_fileChangedAt{0};
    std::unique_ptr<TFileWatch> m_watch; // last: its thread ends first
};
