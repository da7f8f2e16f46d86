// The window base of the toolkit. A window is built from a layout of the skin
// package, shown as a borderless GTK window (or kept without a screen when there is
// no display), and receives Windows-style messages in HandleMessage and control
// notifications in Notify.
//
//   class MyBox : public toolkit::WindowImplBase {
//     std::wstring GetWindowClassName() const override { return L"MyBox"; }
//     std::wstring GetSkinFile() override { return L"mybox.xml"; }
//     void InitWindow() override { BindNotify(L"okbtn", L"click", [this](auto&) { Close(); }); }
//     void OnFinalMessage(HWND) override { delete this; }
//   };
//   auto* box = new MyBox;  box->Create(owner, L"", WS_POPUP, WS_EX_TOOLWINDOW);
//   box->CenterWindow();    box->ShowWindow(true);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/render.h"
#include "toolkit/types.h"

namespace toolkit {

struct NativeWindow;  // the GTK side

class WindowImplBase {
 public:
  using NotifyHandler = std::function<void(TNotifyUI& msg)>;

  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // ---- what a window says about itself ----
  virtual std::wstring GetWindowClassName() const = 0;
  virtual UINT GetClassStyle() const { return 0; }
  virtual std::wstring GetSkinFolder() { return std::wstring(); }
  virtual std::wstring GetSkinFile() = 0;

  // ---- overridable handlers ----
  // Called once the layout is built and the window exists.
  virtual void InitWindow() {}
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // After the window is gone; windows that delete themselves do it here.
  virtual void OnFinalMessage(HWND hWnd) {}
  // Notifications of the controls. The default runs the first bound handler whose
  // control name and type match, else DefaultNotify.
  virtual void Notify(TNotifyUI& msg);
  // The toolkit's own handling: "click" on "closebtn" closes, on "minbtn" minimises.
  void DefaultNotify(TNotifyUI& msg);
  // Custom controls of this window's layouts (before the process-wide factory).
  virtual Control* CreateControl(const std::wstring& className) { return nullptr; }

  // ---- creation and window operations ----
  // Builds the layout and creates the window (hidden). None when the layout cannot
  // be built. x, y, cx, cy: position and size; a size of 0 takes the layout's.
  HWND Create(HWND owner, const std::wstring& name, DWORD style, DWORD exStyle, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  HWND GetHWND() { return created_ && !destroyed_ ? this : nullptr; }
  HWND GetOwner() const { return owner_; }
  void ShowWindow(bool show = true, bool takeFocus = true);
  void ShowWindow(int command);
  bool IsWindowVisible() const { return visible_; }
  // Posts the close request; the window is destroyed from the message loop.
  void Close(UINT result = 0);
  // Destroys at once (owned windows first), then OnFinalMessage.
  void DestroyWindow();
  bool IsDestroyed() const { return destroyed_; }
  void CenterWindow();
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);
  // Places the window just below insertAfter in z-order (none: keeps the order).
  void SetWindowPos(HWND insertAfter, int x, int y, int width, int height);
  Rect GetWindowRect() const { return Rect{x_, y_, x_ + width_, y_ + height_}; }
  Size GetClientSize() const { return Size{width_, height_}; }
  void SetWindowText(const std::wstring& text);
  const std::wstring& GetWindowText() const { return title_; }
  // Icon from a skin image.
  void SetIcon(const std::wstring& skinImage);
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const { return enabled_; }
  void BringWindowToTop();
  void Minimize();
  bool IsMinimized() const { return minimized_; }
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  // Delivered to HandleMessage from the message loop (dropped once the window is gone).
  void PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

  // ---- controls ----
  Control* GetRoot() const { return root_; }
  Control* FindControl(const std::wstring& name) const;
  template <typename T>
  T* FindControlAs(const std::wstring& name) const { return dynamic_cast<T*>(FindControl(name)); }
  void SetDefaultFont(const std::wstring& name, int size, bool bold = false, bool underline = false,
                      bool italic = false);
  void AddFont(int id, const std::wstring& name, int size, bool bold = false, bool underline = false,
               bool italic = false);
  const FontTable& Fonts() const { return fonts_; }
  FontTable& Fonts() { return fonts_; }
  Size MeasureText(int fontId, const std::wstring& text) const;
  // Whether the layout had a caption area (the window is dragged by it).
  const Rect& GetCaptionRect() const { return caption_; }
  // The layout's shadow margin (Window attribute shadow="l,t,r,b"): an outer band
  // that only a compositing display can show (it is a translucent shadow). Without
  // a compositor the display shows the window without it, at the same place.
  const Rect& GetShadowMargin() const { return shadowMargin_; }
  // A window that is all shadow (Window attribute shadowonly="true"): shown only
  // while the display composites.
  bool IsShadowOnly() const { return shadowOnly_; }
  // The band of the window the display leaves out now (see GetShadowMargin).
  Rect NativeMargin() const;

  // ---- notifications ----
  void BindNotify(const std::wstring& controlName, const std::wstring& type, NotifyHandler handler);
  void SendNotify(Control* control, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0);
  // Control timers: each tick sends "timer" (wParam = id) to the control.
  bool SetTimer(Control* control, UINT id, UINT elapseMs);
  void KillTimer(Control* control, UINT id);
  // Window timers: each tick is WM_TIMER (wParam = id) to HandleMessage, until killed
  // or the window is destroyed.
  bool SetTimer(UINT id, UINT elapseMs);
  void KillTimer(UINT id);

  // ---- test hooks ----
  // Presses and releases the mouse on the named control, as a user click would.
  // False when the control is missing, hidden or disabled.
  bool ClickControl(const std::wstring& name);
  // Types text into the named edit as a user would (through its GTK entry when the
  // window is on a display). False when there is no such edit.
  bool TypeIntoEdit(const std::wstring& name, const std::wstring& text);
  // Moves the keyboard focus away from the named edit ("killfocus").
  bool LeaveEdit(const std::wstring& name);
  // Delivers a notification of the named control as if the control sent it.
  bool SendNotifyTo(const std::wstring& name, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0);
  // Renders the window as it is drawn and writes it as a PNG file (host path).
  bool SaveScreenshot(const std::string& hostPath);
  // The live window that handle points at (the window or its most-derived object);
  // none when no live window matches.
  static WindowImplBase* FromHandle(const void* handle);
  // Restores, shows and raises the window of handle (none: nothing happens).
  static void BringToFront(const void* handle);
  // Reads back what the display shows of the window and writes it as PNG (host path).
  // False without a display or while the window is not mapped.
  bool CaptureFromScreen(const std::string& hostPath);
  // Every live window with this class name (tests).
  static std::vector<WindowImplBase*> FindWindows(const std::wstring& className);
  // The display started or stopped compositing: every window takes or drops what
  // only a compositor can show.
  static void OnCompositingChanged();

  // ---- used by controls ----
  void Invalidate();
  void NeedUpdate();
  void UpdateLayout();
  void ForgetControl(Control* control);
  void SyncEdit(Edit* edit);
  // True while the display shows the edit through its own entry (its text is then
  // drawn by the entry, except in an off-screen rendering).
  bool EntryDrawsText(const Edit* edit) const;
  // Draws the window (all of it, on a transparent ground).
  void Paint(cairo_t* cr);
  // Draws what the display shows of the window: without a compositor on an opaque
  // ground and without the shadow margin.
  void PaintNative(cairo_t* cr);
  // A control has a text anchor (SetTextAnchor): anchors are placed again before the
  // next drawing or mouse event.
  void NoteTextAnchor();
  // Puts the controls with a text anchor over their words as laid out now.
  void PlaceTextAnchors();
  // Mouse input in window coordinates (from the display or tests).
  void OnMouseMove(int x, int y);
  void OnMouseLeave();
  void OnButtonDown(int x, int y, bool doubleClick);
  void OnButtonUp(int x, int y);
  void OnNativeConfigure(int x, int y, int width, int height);
  void OnNativeFocus();

 private:
  bool BuildLayout();
  void ApplySize(int width, int height);
  // Size, place, outline and mapping of the GTK window for the present display.
  void ApplyNativeGeometry();
  void UpdateShape();
  void ShowNative(bool takeFocus);
  void PaintControls(cairo_t* cr);
  // Raises the visible windows this one owns above it (and theirs above them).
  void RaiseOwnedWindows();
  void Unlink();
  void ReleaseNative();
  void ShowHoverHints(Control* control);

  std::unique_ptr<NativeWindow> native_;
  Control* root_ = nullptr;
  HWND owner_ = nullptr;
  std::vector<HWND> owned_;
  std::wstring title_;
  FontTable fonts_;
  Rect caption_;
  Rect shadowMargin_;
  bool shadowOnly_ = false;
  bool hasAnchors_ = false;
  bool anchorsDirty_ = false;
  bool placingAnchors_ = false;
  bool shaped_ = false;  // the GTK window has an outline of its own
  const void* stackBelow_ = nullptr;  // the window SetWindowPos last put this one below
  DWORD style_ = 0, exStyle_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  bool created_ = false;
  bool destroyed_ = false;
  bool destroying_ = false;
  bool visible_ = false;
  bool enabled_ = true;
  bool minimized_ = false;
  bool layoutPending_ = false;
  bool inLayout_ = false;
  bool moveRequested_ = false;
  bool paintingOffscreen_ = false;  // our own move is on its way to the display
  Control* hover_ = nullptr;
  Control* pushed_ = nullptr;
  struct Binding {
    std::wstring name, type;
    NotifyHandler handler;
  };
  std::vector<Binding> bindings_;
  struct TimerKey {
    Control* control;
    UINT id;
    bool operator<(const TimerKey& o) const {
      return control != o.control ? control < o.control : id < o.id;
    }
  };
  std::map<TimerKey, unsigned> timers_;  // -> dispatcher timer id
};

}  // namespace toolkit
