// The Win32 face of the report list and the image list: the common
// controls' list view in report style with a small image list of the
// program's bitmaps.

#include "vcl/Forms.h"
#include "vcl/ImageList.h"
#include "vcl/ListView.h"
#include "vcl/win32/Win32Native.h"

#include <commctrl.h>

#include <stdexcept>
#include <vector>

namespace {

// The status images are bitmaps with magenta where they are transparent.
constexpr COLORREF kMaskColor = RGB(255, 0, 255);

class TWin32ImageList : public TNativeImageList {
  public:
    TWin32ImageList(int width, int height)
        : m_list(ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 2, 2)) {
        if (!m_list)
            throw std::runtime_error("Cannot create an image list");
    }
    ~TWin32ImageList() override { ImageList_Destroy(m_list); }

    void Add(const std::string& imageName) override {
        auto* bitmap = static_cast<HBITMAP>(
            LoadImageA(ProgramInstance(), imageName.c_str(), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
        if (!bitmap)
            throw std::runtime_error("No image named " + imageName);
        ImageList_AddMasked(m_list, bitmap, kMaskColor);
        DeleteObject(bitmap);
    }
    int Count() const override { return ImageList_GetImageCount(m_list); }

    HIMAGELIST List() const { return m_list; }

  private:
    HIMAGELIST m_list;
};

// One line per row with column headers that are not buttons, whole rows
// selected, at most one, the selection shown without the focus too; the
// image list is shared, not owned.
constexpr DWORD kListStyle = WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                             LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS;

HWND makeList(TForm& form) {
    HWND window = CreateWindowExA(
        WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | kListStyle, 0, 0, 0, 0,
        static_cast<HWND>(form.Handle()), nullptr, ProgramInstance(), nullptr);
    if (!window)
        throw std::runtime_error("Cannot create the list control");
    SendMessageA(window, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    return window;
}

class TWin32ListView : public TWin32Native<TNativeListView> {
  public:
    explicit TWin32ListView(TForm& form) : TWin32Native(form, makeList(form)) {}

    void AddColumn(const std::string& caption, int width) override {
        const int count = Header_GetItemCount(ListView_GetHeader(Window));
        LVCOLUMNA column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = NativeForm().Scale(width);
        column.pszText = const_cast<char*>(caption.c_str());
        column.iSubItem = count;
        SendMessageA(Window, LVM_INSERTCOLUMNA, static_cast<WPARAM>(count),
                     reinterpret_cast<LPARAM>(&column));
        m_widths.push_back(width);
    }

    void Rescale() override {
        TWin32Native::Rescale();
        for (size_t i = 0; i < m_widths.size(); ++i)
            SendMessageA(Window, LVM_SETCOLUMNWIDTH, i,
                         MAKELPARAM(NativeForm().Scale(m_widths[i]), 0));
    }

    void SetSmallImages(TImageList* images) override {
        SendMessageA(Window, LVM_SETIMAGELIST, LVSIL_SMALL,
                     reinterpret_cast<LPARAM>(images ? ImageListOf(*images) : nullptr));
    }

    void InsertRow(int index) override {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = index;
        item.pszText = const_cast<char*>("");
        SendMessageA(Window, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }

    void DeleteRow(int index) override { SendMessageA(Window, LVM_DELETEITEM, index, 0); }

    void ClearRows() override { SendMessageA(Window, LVM_DELETEALLITEMS, 0, 0); }

    void SetCell(int row, int column, const std::string& text) override {
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = const_cast<char*>(text.c_str());
        SendMessageA(Window, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }

    void SetRowImage(int row, int imageIndex) override {
        LVITEMA item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        item.iImage = imageIndex;
        SendMessageA(Window, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }

    int SelectedRow() const override {
        return static_cast<int>(SendMessageA(Window, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                             MAKELPARAM(LVNI_SELECTED, 0)));
    }

    bool RowPicked(int row) const override {
        return SendMessageA(Window, LVM_GETITEMSTATE, static_cast<WPARAM>(row),
                            LVIS_SELECTED | LVIS_FOCUSED) != 0;
    }

    void ClearSelection() override {
        LVITEMA state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(Window, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&state));
        SendMessageA(Window, LVM_SETSELECTIONMARK, 0, -1);
    }

  private:
    std::vector<int> m_widths; // the design's, at 96 dots per inch
};

} // namespace

std::unique_ptr<TNativeListView> MakeNativeListView(TListView&, TForm& form) {
    return std::make_unique<TWin32ListView>(form);
}

std::unique_ptr<TNativeImageList> MakeNativeImageList(int width, int height) {
    return std::make_unique<TWin32ImageList>(width, height);
}

HIMAGELIST ImageListOf(const TImageList& images) {
    return static_cast<const TWin32ImageList&>(images.Native()).List();
}
