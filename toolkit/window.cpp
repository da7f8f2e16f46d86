/*
 * Ties each WindowImplBase to a borderless GTK toplevel when a display exists. The toplevel holds
 * a fixed container with a drawing area where the control tree paints, and one GtkEntry laid over
 * each Edit for real text input. GTK signals become mouse, configure and focus calls, which
 * hit-test the control tree and send TEventUI events. Window-level messages run through
 * HandleMessage, its On* hooks and HandleCustomMessage, and notifications go through the bound
 * handlers, then DefaultNotify. A process-wide list of live windows serves handle lookup, class
 * search and compositing changes. Without a compositor a window leaves out its shadow margin,
 * takes the shape of its opaque pixels and paints over white.
 */
#include "toolkit/window.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "toolkit/builder.h"
#include "toolkit/toolkit.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/task.h"

namespace toolkit {

// GTK objects of one window. entries maps each Edit to the entry laid over it. syncing is true
// while SyncEdit writes into an entry, so that onEntryChanged ignores the change that write
// causes.
struct NativeWindow {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  std::map<Edit*, GtkWidget*> entries;
  bool syncing = false;
};

namespace {

// Every created window not yet unlinked, in creation order. The list is allocated on first use and
// never deleted.
std::vector<WindowImplBase*>& liveWindows() {
  static auto* windows = new std::vector<WindowImplBase*>();
  return *windows;
}

// Keeps the low 16 bits of each value, low word first: (800, 600) gives 0x02580320, which LowWord
// and HighWord split back.
LPARAM packPair(int low, int high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(high & 0xFFFF) << 16) | (low & 0xFFFF));
}

// Returning TRUE stops GTK from running further draw handlers on the area.
gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  static_cast<WindowImplBase*>(data)->PaintNative(cr);
  return TRUE;
}

// Input arrives in the coordinates of the GTK window, which may leave out the margin.
int windowX(WindowImplBase* w, double x) { return static_cast<int>(x) + w->NativeMargin().left; }
int windowY(WindowImplBase* w, double y) { return static_cast<int>(y) + w->NativeMargin().top; }

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* w = static_cast<WindowImplBase*>(data);
  w->OnMouseMove(windowX(w, e->x), windowY(w, e->y));
  return TRUE;
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  static_cast<WindowImplBase*>(data)->OnMouseLeave();
  return TRUE;
}

// Only the left button counts, and triple-click events are dropped. GTK sends a plain press for
// each click and a 2BUTTON press after the second, so a double click arrives as down, down,
// double.
gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->button != 1 || e->type == GDK_3BUTTON_PRESS) return TRUE;
  auto* w = static_cast<WindowImplBase*>(data);
  w->OnButtonDown(windowX(w, e->x), windowY(w, e->y), e->type == GDK_2BUTTON_PRESS);
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->button == 1) {
    auto* w = static_cast<WindowImplBase*>(data);
    w->OnButtonUp(windowX(w, e->x), windowY(w, e->y));
  }
  return TRUE;
}

// FALSE lets GTK's own configure handling, which applies the new size, still run.
gboolean onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  static_cast<WindowImplBase*>(data)->OnNativeConfigure(e->x, e->y, e->width, e->height);
  return FALSE;
}

// The close request becomes a posted WM_CLOSE. Returning TRUE keeps GTK from destroying the window
// itself, so only DestroyWindow removes it.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImplBase*>(data)->Close();
  return TRUE;
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowImplBase*>(data)->OnNativeFocus();
  return FALSE;
}

// The flag pointer is the window's syncing field, stored on the entry by SyncEdit. While it is
// set, the change came from the toolkit and is not passed back to the Edit.
void onEntryChanged(GtkEditable* editable, gpointer data) {
  auto* edit = static_cast<Edit*>(data);
  const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
  auto* syncing = static_cast<bool*>(g_object_get_data(G_OBJECT(editable), "corvane-syncing"));
  if (syncing && *syncing) return;
  edit->OnEntryChanged(utility::utf8ToWide(text ? text : ""));
}

// FALSE lets GTK finish the focus change.
gboolean onEntryFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Edit*>(data)->OnEntryFocusOut();
  return FALSE;
}

// The entry shows only its text: the control draws background and border below it.
void styleEntry(GtkWidget* entry, const FontInfo& font, Color color) {
  // The size falls back to 12 px when it is zero or negative. The colour loses its alpha byte, so
  // 0xFF336699 is written as #336699.
  char css[512];
  std::snprintf(css, sizeof css,
                "entry { background: transparent; border: none; box-shadow: none; outline: none;"
                " min-height: 0; padding: 0 3px; font-family: \"%s\", \"WenQuanYi Micro Hei\", sans-serif;"
                " font-size: %dpx; color: #%06x; }",
                utility::wideToUtf8(font.name).c_str(), font.size > 0 ? font.size : 12,
                static_cast<unsigned>(color & 0xFFFFFF));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider, so this one can be dropped.
  g_object_unref(provider);
}

// Buttons and edits keep mouse presses in the caption area instead of starting a window drag.
bool isInteractive(Control* c) {
  return c->GetInterface(L"Button") != nullptr || c->GetInterface(L"Edit") != nullptr;
}

void onCompositedChanged(GdkScreen*, gpointer) { WindowImplBase::OnCompositingChanged(); }

// The handler is attached once, to the screen of the first window opened with a display.
// OnCompositingChanged then updates every live window.
void followCompositing(GtkWidget* window) {
  static bool connected = false;
  if (connected) return;
  connected = true;
  g_signal_connect(gtk_widget_get_screen(window), "composited-changed", G_CALLBACK(onCompositedChanged), nullptr);
}

}  // namespace

WindowImplBase::WindowImplBase() = default;

// A window deleted without DestroyWindow still stops its timers, drops its GTK window and posted
// messages, and leaves the live list. It gets no WM_DESTROY or OnFinalMessage.
WindowImplBase::~WindowImplBase() {
  if (created_ && !destroyed_) {
    for (auto& [key, id] : timers_) utility::UiDispatcher::killTimer(id);
    timers_.clear();
    ReleaseNative();
    utility::UiDispatcher::cancel(this);
    Unlink();
  }
  // Owned windows that outlive this one keep running with no owner.
  for (HWND w : owned_) w->owner_ = nullptr;
  // root_ is cleared before the tree is deleted, so FindControl and painting see no tree while it
  // goes away.
  Control* root = root_;
  root_ = nullptr;
  delete root;
}

// Destroys the GTK window without letting its last signals (focus, configure)
// reach a window that is going away.
void WindowImplBase::ReleaseNative() {
  if (!native_) return;
  // Entry handlers were connected with their Edit as data, and the window and area handlers with
  // this, so each set is disconnected by its own data. Destroying the toplevel destroys the
  // entries inside it.
  for (auto& [edit, entry] : native_->entries) g_signal_handlers_disconnect_by_data(entry, edit);
  native_->entries.clear();
  if (native_->window) {
    g_signal_handlers_disconnect_by_data(native_->window, this);
    g_signal_handlers_disconnect_by_data(native_->area, this);
    gtk_widget_destroy(native_->window);
  }
  native_.reset();
}

// Removes this window from the live list and from its owner's owned list. Its own owned_ list is
// left as it is.
void WindowImplBase::Unlink() {
  auto& live = liveWindows();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (owner_) {
    auto& siblings = owner_->owned_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

// ---- creation ----

bool WindowImplBase::BuildLayout() {
  // The layout path is the skin folder, a backslash unless the folder already ends in a separator,
  // then the file: "skin" and "main.xml" give "skin\main.xml".
  LayoutInfo info;
  std::wstring path = GetSkinFolder();
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += GetSkinFile();
  Control* root = toolkit::BuildLayout(path, this, info);
  if (root == nullptr) {
    writeLog("WindowImplBase::Create", __LINE__, L"build window %s failed: %s", GetWindowClassName().c_str(),
             info.error.c_str());
    return false;
  }
  root_ = root;
  if (info.hasDefaultFont) fonts_.SetDefault(info.defaultFont);
  for (const auto& [id, font] : info.fonts) fonts_.Add(id, font);
  caption_ = info.caption;
  shadowMargin_ = info.shadowMargin;
  shadowOnly_ = info.shadowOnly;
  // A layout without a size gives a 400 by 300 window.
  width_ = info.size.cx > 0 ? info.size.cx : 400;
  height_ = info.size.cy > 0 ? info.size.cy : 300;
  return true;
}

// A second call returns the existing handle without rebuilding anything. Explicit cx and cy
// override the layout's size, and zero or less keeps it. Without a display the window lives
// without GTK objects. It is not shown until ShowWindow.
HWND WindowImplBase::Create(HWND owner, const std::wstring& name, DWORD style, DWORD exStyle, int x, int y,
                            int cx, int cy) {
  if (created_) return GetHWND();
  owner_ = owner;
  title_ = name;
  style_ = style;
  exStyle_ = exStyle;
  if (!BuildLayout()) return nullptr;
  if (cx > 0) width_ = cx;
  if (cy > 0) height_ = cy;
  x_ = x;
  y_ = y;

  if (InitDisplay()) {
    native_ = std::make_unique<NativeWindow>();
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    native_->window = w;
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_title(GTK_WINDOW(w), utility::wideToUtf8(name.empty() ? GetWindowClassName() : name).c_str());
    gtk_widget_set_app_paintable(w, TRUE);
    // An RGBA visual lets transparent pixels stay transparent where a compositor runs.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, rgba);
    if (exStyle & WS_EX_TOOLWINDOW) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    if (exStyle & WS_EX_NOACTIVATE) gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
    // The owner is made transient-for only when it has a GTK window itself.
    if (owner && owner->native_) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(owner->native_->window));
    native_->fixed = gtk_fixed_new();
    native_->area = gtk_drawing_area_new();
    gtk_widget_add_events(native_->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                             GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    followCompositing(w);
    gtk_fixed_put(GTK_FIXED(native_->fixed), native_->area, 0, 0);
    gtk_container_add(GTK_CONTAINER(w), native_->fixed);
    g_signal_connect(native_->area, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(native_->area, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(native_->area, "leave-notify-event", G_CALLBACK(onLeave), this);
    g_signal_connect(native_->area, "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(native_->area, "button-release-event", G_CALLBACK(onRelease), this);
    g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(onFocusIn), this);
    // SetIcon needs native_, which is set just above.
    SetIcon(L"icon.png");  // the program's icon; a window may set its own
    gtk_widget_show(native_->fixed);
    gtk_widget_show(native_->area);
  }

  // created_ and the links are set before layout and WM_CREATE, because SendMessage and NeedUpdate
  // refuse to act until created_ is true.
  created_ = true;
  liveWindows().push_back(this);
  if (owner_) owner_->owned_.push_back(this);
  root_->SetManager(this, nullptr);
  UpdateLayout();
  ApplyNativeGeometry();
  SendMessage(WM_CREATE);
  return GetHWND();
}

// ---- messages ----

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Only OnCreate marks a message handled by default. Anything left unhandled goes to
  // HandleCustomMessage. A WM_CLOSE nobody handles destroys the window, so an OnClose that sets
  // bHandled keeps the window open.
  BOOL handled = TRUE;
  LRESULT result = 0;
  switch (uMsg) {
    case WM_CREATE: result = OnCreate(uMsg, wParam, lParam, handled); break;
    case WM_CLOSE: result = OnClose(uMsg, wParam, lParam, handled); break;
    case WM_DESTROY: result = OnDestroy(uMsg, wParam, lParam, handled); break;
    case WM_SIZE: result = OnSize(uMsg, wParam, lParam, handled); break;
    case WM_SETFOCUS: result = OnSetFocus(uMsg, wParam, lParam, handled); break;
    default: handled = FALSE; break;
  }
  if (!handled) result = HandleCustomMessage(uMsg, wParam, lParam, handled);
  if (handled) return result;
  // DestroyWindow may delete this, so nothing after it reads a member.
  if (uMsg == WM_CLOSE) DestroyWindow();
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // Runs once the layout is built and the root is attached to this window.
  InitWindow();
  bHandled = TRUE;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  return 0;
}

// Synchronous; ignored before Create and after destruction.
LRESULT WindowImplBase::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!created_ || destroyed_) return 0;
  return HandleMessage(uMsg, wParam, lParam);
}

void WindowImplBase::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (!created_ || destroyed_) return;
  // The task is queued under this window, so cancel in DestroyWindow drops pending ones.
  // destroyed_ is checked again when the task runs.
  utility::UiDispatcher::post(this, [this, uMsg, wParam, lParam]() {
    if (!destroyed_) HandleMessage(uMsg, wParam, lParam);
  });
}

// Posted, so the close handling runs after the current event handler has returned.
void WindowImplBase::Close(UINT) { PostMessage(WM_CLOSE); }

// destroying_ stops re-entry, for example a WM_DESTROY handler that calls DestroyWindow again.
void WindowImplBase::DestroyWindow() {
  if (!created_ || destroyed_ || destroying_) return;
  destroying_ = true;
  // A copy is needed because each owned window's Unlink removes it from owned_ during the loop.
  std::vector<HWND> owned = owned_;
  for (HWND w : owned) w->DestroyWindow();
  // WM_DESTROY comes after the owned windows are gone but while timers and the GTK window still
  // exist.
  HandleMessage(WM_DESTROY, 0, 0);
  for (auto& [key, id] : timers_) utility::UiDispatcher::killTimer(id);
  timers_.clear();
  hover_ = nullptr;
  pushed_ = nullptr;
  ReleaseNative();
  visible_ = false;
  utility::UiDispatcher::cancel(this);
  Unlink();
  // destroyed_ is set before OnFinalMessage because that call may delete this.
  destroyed_ = true;
  OnFinalMessage(this);  // may delete this
}

// ---- window operations ----

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  // visible_ and minimized_ are recorded even without a GTK window, so headless windows report the
  // same state.
  if (!created_ || destroyed_) return;
  visible_ = show;
  if (show) minimized_ = false;
  if (!native_) return;
  if (show) ShowNative(takeFocus);
  else gtk_widget_hide(native_->window);
}

void WindowImplBase::ShowNative(bool takeFocus) {
  GtkWindow* w = GTK_WINDOW(native_->window);
  // A shadow is drawn only where the display can show it translucent.
  if (shadowOnly_ && !IsComposited()) {
    gtk_widget_hide(native_->window);
    return;
  }
  // The GTK window sits inside the margin, and it is moved after mapping so the position holds.
  Rect m = NativeMargin();
  gtk_window_set_focus_on_map(w, takeFocus);
  gtk_widget_show(native_->window);
  gtk_window_move(w, x_ + m.left, y_ + m.top);
  if (takeFocus) gtk_window_present(w);
  // Mapping raises the window: one kept below another goes back there.
  WindowImplBase* above = FromHandle(stackBelow_);
  GdkWindow* mine = gtk_widget_get_window(native_->window);
  if (above != nullptr && above->native_ && mine) {
    if (GdkWindow* other = gtk_widget_get_window(above->native_->window)) gdk_window_restack(mine, other, FALSE);
  }
  RaiseOwnedWindows();
}

// Without a window manager nothing keeps an owned window above its owner: the
// toolkit raises them itself each time it raises the owner (a window manager does
// the same for transient windows, so this changes nothing there).
void WindowImplBase::RaiseOwnedWindows() {
  // Depth first: each owned window is raised before its own owned windows, so deeper ones end up
  // on top.
  for (HWND w : owned_) {
    if (w->destroyed_ || !w->visible_ || !w->native_) continue;
    if (GdkWindow* gdk = gtk_widget_get_window(w->native_->window)) {
      if (gdk_window_is_visible(gdk)) gdk_window_raise(gdk);
    }
    w->RaiseOwnedWindows();
  }
}

// Zero when the display composites, since the shadow is drawn translucent inside the GTK window,
// or when the window is only a shadow. Otherwise the GTK window leaves the margin out: a 400 by
// 300 window with a margin of 10 on each side becomes a 380 by 280 GTK window at x+10, y+10.
Rect WindowImplBase::NativeMargin() const {
  if (shadowOnly_ || IsComposited()) return Rect{};
  return shadowMargin_;
}

// Re-applies the size, position, entries and shape, all of which depend on the margin. It runs
// after creation and again whenever compositing changes.
void WindowImplBase::ApplyNativeGeometry() {
  if (!native_) return;
  Rect m = NativeMargin();
  // max(1, ...) keeps the GTK size positive when the margins are as large as the window.
  int width = std::max(1, width_ - m.left - m.right), height = std::max(1, height_ - m.top - m.bottom);
  gtk_widget_set_size_request(native_->area, width, height);
  gtk_window_resize(GTK_WINDOW(native_->window), width, height);
  gtk_window_move(GTK_WINDOW(native_->window), x_ + m.left, y_ + m.top);
  for (auto& [edit, entry] : native_->entries) SyncEdit(edit);
  UpdateShape();
  // A shadow-only window is shown or hidden again, since whether it can appear depends on
  // compositing.
  if (shadowOnly_ && visible_) ShowNative(false);
  Invalidate();
}

// Without a compositor a window's transparent parts would show black: the window
// takes the outline of what it draws at least half opaque (the rounded corners of a
// box), and the rest of it is not there.
void WindowImplBase::UpdateShape() {
  if (!native_) return;
  Rect m = shadowMargin_;
  // Shaping is needed only when a margin is being left out.
  bool shaped = !IsComposited() && !shadowOnly_ && (m.left > 0 || m.top > 0 || m.right > 0 || m.bottom > 0);
  if (!shaped) {
    // The shape is cleared only if one was set before.
    if (shaped_) gtk_widget_shape_combine_region(native_->window, nullptr);
    shaped_ = false;
    return;
  }
  shaped_ = true;
  int width = std::max(1, width_ - m.left - m.right), height = std::max(1, height_ - m.top - m.bottom);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // The translation maps control coordinates onto the GTK window, which starts at the margin.
  cairo_translate(cr, -m.left, -m.top);
  // paintingOffscreen_ makes EntryDrawsText false, so edits paint their own text into the mask.
  paintingOffscreen_ = true;
  Paint(cr);
  paintingOffscreen_ = false;
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
  gtk_widget_shape_combine_region(native_->window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(surface);
}

void WindowImplBase::OnCompositingChanged() {
  writeLog("WindowImplBase::OnCompositingChanged", __LINE__, L"the display %s", IsComposited() ? L"composites" : L"does not composite");
  // The loop runs over a copy, so windows added or removed while it runs do not disturb it.
  std::vector<WindowImplBase*> windows = liveWindows();
  for (WindowImplBase* w : windows) {
    if (!w->destroyed_) w->ApplyNativeGeometry();
  }
}

void WindowImplBase::ShowWindow(int command) {
  // SW_SHOWNORMAL, SW_SHOW and any other value show the window and give it focus.
  if (command == SW_HIDE) ShowWindow(false, false);
  else if (command == SW_MINIMIZE) Minimize();
  else if (command == SW_SHOWNOACTIVATE) ShowWindow(true, false);
  else ShowWindow(true, true);
}

// Centres the window on its visible owner, or else on the work area, then clamps it into the work
// area. With a work area of 0,0,1920,1040 and a 400 by 300 window, it goes to 760,370. An owner
// spanning 1800 to 2200 gives x = 1800, clamped to 1920 - 400 = 1520.
void WindowImplBase::CenterWindow() {
  int left, top, right, bottom;
  if (owner_ && !owner_->destroyed_ && owner_->visible_) {
    Rect r = owner_->GetWindowRect();
    left = r.left;
    top = r.top;
    right = r.right;
    bottom = r.bottom;
  } else {
    GetWorkArea(left, top, right, bottom);
  }
  int x = left + (right - left - width_) / 2;
  int y = top + (bottom - top - height_) / 2;
  int wl, wt, wr, wb;
  GetWorkArea(wl, wt, wr, wb);
  x = std::max(wl, std::min(x, wr - width_));
  y = std::max(wt, std::min(y, wb - height_));
  MoveWindow(x, y, width_, height_);
}

// width_ and height_ change before the GTK resize, and the layout is then redone at the new size.
void WindowImplBase::ApplySize(int width, int height) {
  width_ = width;
  height_ = height;
  if (native_) {
    Rect m = NativeMargin();
    int w = std::max(1, width - m.left - m.right), h = std::max(1, height - m.top - m.bottom);
    gtk_widget_set_size_request(native_->area, w, h);
    gtk_window_resize(GTK_WINDOW(native_->window), w, h);
  }
  UpdateLayout();
}

void WindowImplBase::MoveWindow(int x, int y, int width, int height, bool) {
  if (!created_ || destroyed_) return;
  // Only real changes cause GTK calls and messages. WM_SIZE goes out before WM_MOVE.
  bool moved = x != x_ || y != y_;
  bool sized = width != width_ || height != height_;
  x_ = x;
  y_ = y;
  if (moved && native_) {
    // Marks a move in flight, so OnNativeConfigure ignores configure events that still carry older
    // positions.
    moveRequested_ = true;
    Rect m = NativeMargin();
    gtk_window_move(GTK_WINDOW(native_->window), x + m.left, y + m.top);
  }
  if (sized) {
    ApplySize(width, height);
    SendMessage(WM_SIZE, 0, packPair(width, height));
  }
  if (moved) SendMessage(WM_MOVE, 0, packPair(x, y));
}

void WindowImplBase::SetWindowPos(HWND insertAfter, int x, int y, int width, int height) {
  MoveWindow(x, y, width, height);
  // stackBelow_ is kept so ShowNative can restore this stacking after the window is mapped again.
  // A nullptr leaves the previous choice in place.
  if (insertAfter != nullptr) stackBelow_ = insertAfter;
  if (!native_ || insertAfter == nullptr || !insertAfter->native_) return;
  GdkWindow* mine = gtk_widget_get_window(native_->window);
  GdkWindow* other = gtk_widget_get_window(insertAfter->native_->window);
  if (mine && other) gdk_window_restack(mine, other, FALSE);
}

void WindowImplBase::SetWindowText(const std::wstring& text) {
  title_ = text;
  if (native_) gtk_window_set_title(GTK_WINDOW(native_->window), utility::wideToUtf8(text).c_str());
}

// Does nothing without a GTK window or when the skin has no such image. The pixbuf is a copy, and
// GTK keeps its own reference to it.
void WindowImplBase::SetIcon(const std::wstring& skinImage) {
  if (!native_) return;
  std::shared_ptr<Image> image = Image::FromSkin(skinImage);
  if (!image) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image->Surface(), 0, 0, image->Width(), image->Height());
  if (pixbuf == nullptr) return;
  gtk_window_set_icon(GTK_WINDOW(native_->window), pixbuf);
  g_object_unref(pixbuf);
}

void WindowImplBase::EnableWindow(bool enable) {
  // While disabled, mouse input is ignored and ClickControl fails.
  enabled_ = enable;
  if (native_) gtk_widget_set_sensitive(native_->window, enable);
}

void WindowImplBase::BringWindowToTop() {
  if (!native_ || !visible_) return;
  // A shadow-only window without a compositor stays hidden.
  if (shadowOnly_ && !IsComposited()) return;
  gtk_window_present(GTK_WINDOW(native_->window));
  RaiseOwnedWindows();
}

void WindowImplBase::Minimize() {
  // BringToFront reads minimized_ to decide whether to deiconify.
  minimized_ = true;
  if (native_) gtk_window_iconify(GTK_WINDOW(native_->window));
}

// ---- controls ----

Control* WindowImplBase::FindControl(const std::wstring& name) const {
  // An empty name never matches.
  return root_ && !name.empty() ? root_->FindControl(name) : nullptr;
}

void WindowImplBase::SetDefaultFont(const std::wstring& name, int size, bool bold, bool underline, bool italic) {
  // Invalidate repaints the controls with the new font.
  fonts_.SetDefault(FontInfo{name, size, bold, underline, italic});
  Invalidate();
}

void WindowImplBase::AddFont(int id, const std::wstring& name, int size, bool bold, bool underline, bool italic) {
  fonts_.Add(id, FontInfo{name, size, bold, underline, italic});
  Invalidate();
}

Size WindowImplBase::MeasureText(int fontId, const std::wstring& text) const {
  return toolkit::MeasureText(fonts_.Get(fontId), text);
}

// Dirties the anchors, except during PlaceTextAnchors, whose own placing would otherwise mark them
// dirty again.
void WindowImplBase::Invalidate() {
  if (!placingAnchors_) anchorsDirty_ = true;
  if (native_ && native_->area) gtk_widget_queue_draw(native_->area);
}

// Turns on anchor placement for this window. Windows without anchors never walk the tree for it.
void WindowImplBase::NoteTextAnchor() {
  hasAnchors_ = true;
  anchorsDirty_ = true;
}

// Each anchored control asks its named label for the rectangles of its words, at the given
// occurrence, and is placed over them. A missing or hidden label gives an empty list.
void WindowImplBase::PlaceTextAnchors() {
  if (!hasAnchors_ || root_ == nullptr || placingAnchors_) return;
  placingAnchors_ = true;
  root_->ForEach([this](Control* c) {
    if (!c->HasTextAnchor()) return;
    auto* label = dynamic_cast<Label*>(FindControl(c->GetAnchorLabel()));
    std::vector<Rect> areas;
    if (label != nullptr && label->IsReallyVisible()) areas = label->GetTextRects(c->GetAnchorWords(), c->GetAnchorOccurrence());
    c->PlaceOverAreas(areas);
  });
  placingAnchors_ = false;
  anchorsDirty_ = false;
}

void WindowImplBase::NeedUpdate() {
  if (!created_ || destroyed_) return;
  UpdateLayout();
}

// A call made during layout only sets layoutPending_. The outer call then repeats SetPos, at most
// four passes in all: rounds 1, 2 and 3 allow passes 2 to 4, and ++rounds reaching 4 stops the
// loop.
void WindowImplBase::UpdateLayout() {
  if (root_ == nullptr) return;
  if (inLayout_) {
    layoutPending_ = true;
    return;
  }
  inLayout_ = true;
  int rounds = 0;
  do {
    layoutPending_ = false;
    root_->SetPos(Rect{0, 0, width_, height_});
  } while (layoutPending_ && ++rounds < 4);
  inLayout_ = false;
  // Anchors, shape and entries follow the finished layout. SyncEdit refuses while inLayout_ is
  // set, which is why entries are handled here.
  PlaceTextAnchors();
  UpdateShape();  // the outline follows the layout (a box that grows, say)
  if (native_) {
    for (auto& [edit, entry] : native_->entries) SyncEdit(edit);
    // Edits that have no entry yet get one here.
    root_->ForEach([this](Control* c) {
      if (auto* edit = dynamic_cast<Edit*>(c)) {
        if (native_->entries.count(edit) == 0) SyncEdit(edit);
      }
    });
  }
  Invalidate();
}

// Drops every reference the window holds to the control: hover, pressed control, its timers and
// its entry.
void WindowImplBase::ForgetControl(Control* control) {
  if (hover_ == control) hover_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.control == control) {
      utility::UiDispatcher::killTimer(it->second);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  if (native_) {
    for (auto it = native_->entries.begin(); it != native_->entries.end(); ++it) {
      // Keys are Edit pointers, so each is compared as a Control. The loop breaks right after
      // erase because the iterator is then invalid, and each Edit has at most one entry.
      if (static_cast<Control*>(it->first) != control) continue;
      GtkWidget* entry = it->second;
      native_->entries.erase(it);
      g_signal_handlers_disconnect_by_data(entry, control);
      gtk_widget_destroy(entry);
      break;
    }
  }
}

// The first call creates and styles the entry and connects its signals with the Edit as data.
// Later calls only update it.
void WindowImplBase::SyncEdit(Edit* edit) {
  if (!native_ || !native_->fixed || inLayout_) return;
  GtkWidget* entry;
  auto it = native_->entries.find(edit);
  if (it == native_->entries.end()) {
    entry = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    styleEntry(entry, Fonts().Get(edit->GetFont()), edit->GetTextColor());
    g_object_set_data(G_OBJECT(entry), "corvane-syncing", &native_->syncing);
    g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), edit);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(onEntryFocusOut), edit);
    gtk_fixed_put(GTK_FIXED(native_->fixed), entry, 0, 0);
    native_->entries[edit] = entry;
  } else {
    entry = it->second;
  }
  const Rect& r = edit->GetPos();
  // syncing stays set while the entry is written, so its "changed" signal is not echoed back into
  // the Edit.
  native_->syncing = true;
  std::string text = utility::wideToUtf8(edit->GetText());
  if (text != gtk_entry_get_text(GTK_ENTRY(entry))) gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  // In GTK a maximum length of 0 means no limit.
  gtk_entry_set_max_length(GTK_ENTRY(entry), edit->GetMaxChar() > 0 ? edit->GetMaxChar() : 0);
  gtk_entry_set_visibility(GTK_ENTRY(entry), !edit->IsPassword());
  gtk_editable_set_editable(GTK_EDITABLE(entry), !edit->IsReadOnly());
  gtk_widget_set_sensitive(entry, edit->IsEnabled());
  native_->syncing = false;
  // The entry is inset by 1 px on each side, leaving the control's border visible. Rectangles 2 px
  // wide or high, or smaller, hide the entry.
  bool shown = edit->IsReallyVisible() && !r.empty() && r.width() > 2 && r.height() > 2;
  if (shown) {
    Rect m = NativeMargin();
    gtk_widget_set_size_request(entry, r.width() - 2, r.height() - 2);
    gtk_fixed_move(GTK_FIXED(native_->fixed), entry, r.left + 1 - m.left, r.top + 1 - m.top);
    gtk_widget_show(entry);
  } else {
    gtk_widget_hide(entry);
  }
}

// True when a visible entry shows the edit's text, so the control need not draw it. Offscreen
// painting always gets false, so screenshots and shape masks include the text.
bool WindowImplBase::EntryDrawsText(const Edit* edit) const {
  if (!native_ || paintingOffscreen_) return false;
  auto it = native_->entries.find(const_cast<Edit*>(edit));
  return it != native_->entries.end() && gtk_widget_get_visible(it->second);
}

void WindowImplBase::Paint(cairo_t* cr) {
  cairo_save(cr);
  // SOURCE replaces pixels instead of blending, so the surface starts fully transparent.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  PaintControls(cr);
}

void WindowImplBase::PaintControls(cairo_t* cr) {
  // Anchors are placed lazily, just before the first paint after a change.
  if (anchorsDirty_) PlaceTextAnchors();
  if (root_ && root_->IsVisible()) root_->DoPaint(cr);
}

void WindowImplBase::PaintNative(cairo_t* cr) {
  if (IsComposited()) {
    Paint(cr);
    return;
  }
  // Without a compositor the display shows colour only: the window is drawn onto an
  // opaque white ground, without its shadow margin.
  Rect m = NativeMargin();
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, -m.left, -m.top);
  PaintControls(cr);
  cairo_restore(cr);
}

// ---- input ----

void WindowImplBase::OnMouseMove(int x, int y) {
  if (!enabled_ || root_ == nullptr) return;
  if (anchorsDirty_) PlaceTextAnchors();
  // While a button is held, the pressed control receives every move, wherever the mouse is.
  Control* target = pushed_ ? pushed_ : root_->FindControlAt(x, y);
  if (target != hover_) {
    if (hover_) {
      // The old control gets its leave before the new one gets its enter.
      TEventUI leave{kEventMouseLeave, hover_, x, y, 0};
      hover_->DoEvent(leave);
    }
    hover_ = target;
    if (hover_) {
      TEventUI enter{kEventMouseEnter, hover_, x, y, 0};
      hover_->DoEvent(enter);
    }
    ShowHoverHints(hover_);
  }
  if (target) {
    TEventUI move{kEventMouseMove, target, x, y, 0};
    target->DoEvent(move);
  }
}

// Tooltip and hand cursor of the control under the mouse.
void WindowImplBase::ShowHoverHints(Control* control) {
  if (!native_ || !native_->area) return;
  std::string tip = control ? utility::wideToUtf8(control->GetToolTip()) : std::string();
  gtk_widget_set_tooltip_text(native_->area, tip.empty() ? nullptr : tip.c_str());
  GdkWindow* gdk = gtk_widget_get_window(native_->area);
  if (gdk == nullptr) return;
  bool hand = control && control->IsEnabled() && control->GetInterface(L"Button") != nullptr;
  // A null cursor returns the area to the default cursor.
  GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), "pointer") : nullptr;
  gdk_window_set_cursor(gdk, cursor);
  if (cursor) g_object_unref(cursor);
}

void WindowImplBase::OnMouseLeave() {
  // Ignored while a button is held, so the pressed control keeps the hover until release. hover_
  // is cleared before the event goes out.
  if (hover_ && !pushed_) {
    TEventUI leave{kEventMouseLeave, hover_, 0, 0, 0};
    Control* old = hover_;
    hover_ = nullptr;
    old->DoEvent(leave);
    ShowHoverHints(nullptr);
  }
}

void WindowImplBase::OnButtonDown(int x, int y, bool doubleClick) {
  if (!enabled_ || root_ == nullptr) return;
  if (anchorsDirty_) PlaceTextAnchors();
  Control* target = root_->FindControlAt(x, y);
  // The caption area drags the window, except over buttons and edits.
  bool inCaption = caption_.bottom > 0 && y < caption_.bottom;
  if (native_ && inCaption && (target == nullptr || !isInteractive(target))) {
    int rx = 0, ry = 0;
    Rect m = NativeMargin();
    // Window coordinates are turned into screen coordinates for the drag. The margin is subtracted
    // first because the GTK window starts at it.
    gdk_window_get_root_coords(gtk_widget_get_window(native_->area), x - m.left, y - m.top, &rx, &ry);
    gtk_window_begin_move_drag(GTK_WINDOW(native_->window), 1, rx, ry, GDK_CURRENT_TIME);
    return;
  }
  if (target == nullptr) return;
  pushed_ = target;
  TEventUI down{doubleClick ? kEventDblClick : kEventButtonDown, target, x, y, 0};
  target->DoEvent(down);
}

// The release goes to the control that got the press, wherever it happens. A press that started a
// drag or hit nothing sends nothing.
void WindowImplBase::OnButtonUp(int x, int y) {
  Control* target = pushed_;
  pushed_ = nullptr;
  if (target == nullptr) return;
  TEventUI up{kEventButtonUp, target, x, y, 0};
  target->DoEvent(up);
}

void WindowImplBase::OnNativeConfigure(int x, int y, int, int) {
  // With a margin of 10, GTK reporting 110,60 means the window is at 100,50. A report matching x_
  // and y_ means the requested move has arrived.
  Rect m = NativeMargin();
  x -= m.left;
  y -= m.top;
  if (x == x_ && y == y_) {
    moveRequested_ = false;
    return;
  }
  if (moveRequested_) return;  // an older position still travelling
  x_ = x;
  y_ = y;
  SendMessage(WM_MOVE, 0, packPair(x, y));
}

void WindowImplBase::OnNativeFocus() { SendMessage(WM_SETFOCUS); }

// ---- notifications ----

void WindowImplBase::BindNotify(const std::wstring& controlName, const std::wstring& type, NotifyHandler handler) {
  // Bindings are searched in the order they were added, and the first match wins, so a later
  // binding for the same name and type is never called.
  bindings_.push_back(Binding{controlName, type, std::move(handler)});
}

void WindowImplBase::SendNotify(Control* control, const std::wstring& type, WPARAM wParam, LPARAM lParam) {
  if (!created_ || destroyed_) return;
  TNotifyUI msg{type, control, wParam, lParam};
  Notify(msg);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  // A sender without a name matches bindings made with an empty name.
  std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  for (const Binding& b : bindings_) {
    if (b.type == msg.sType && b.name == name) {
      NotifyHandler handler = b.handler;  // the table may change inside the handler
      handler(msg);
      return;
    }
  }
  DefaultNotify(msg);
}

void WindowImplBase::DefaultNotify(TNotifyUI& msg) {
  // Only unbound clicks are acted on: "closebtn" closes the window and "minbtn" minimizes it.
  if (msg.sType != L"click" || msg.pSender == nullptr) return;
  const std::wstring& name = msg.pSender->GetName();
  if (name == L"closebtn") Close();
  else if (name == L"minbtn") Minimize();
}

bool WindowImplBase::SetTimer(Control* control, UINT id, UINT elapseMs) {
  if (control == nullptr || !created_ || destroyed_) return false;
  // An existing timer with the same control and id is replaced.
  KillTimer(control, id);
  unsigned timer = utility::UiDispatcher::setTimer(elapseMs, utility::makeTask([control, id]() {
    TEventUI e{kEventTimer, control, 0, 0, id};
    control->DoEvent(e);
  }));
  // The dispatcher returns 0 when it cannot start a timer.
  if (timer == 0) return false;
  timers_[TimerKey{control, id}] = timer;
  return true;
}

bool WindowImplBase::SetTimer(UINT id, UINT elapseMs) {
  if (!created_ || destroyed_) return false;
  KillTimer(id);
  // Window timers arrive as WM_TIMER with the id in wParam. They are keyed with a null control.
  unsigned timer = utility::UiDispatcher::setTimer(elapseMs, utility::makeTask([this, id]() {
    if (!destroyed_) HandleMessage(WM_TIMER, id, 0);
  }));
  if (timer == 0) return false;
  timers_[TimerKey{nullptr, id}] = timer;
  return true;
}

void WindowImplBase::KillTimer(UINT id) { KillTimer(static_cast<Control*>(nullptr), id); }

void WindowImplBase::KillTimer(Control* control, UINT id) {
  auto it = timers_.find(TimerKey{control, id});
  if (it == timers_.end()) return;
  utility::UiDispatcher::killTimer(it->second);
  timers_.erase(it);
}

// ---- test hooks ----

bool WindowImplBase::ClickControl(const std::wstring& name) {
  if (anchorsDirty_) PlaceTextAnchors();
  Control* c = FindControl(name);
  if (c == nullptr || !c->IsReallyVisible() || !c->IsEnabled() || !enabled_) return false;
  if (c->HasTextAnchor() && c->GetHitAreas().empty()) return false;  // its words are not drawn
  Rect r = c->GetHitAreas().empty() ? c->GetPos() : c->GetHitAreas().front();
  // A control with no area is activated directly.
  if (r.empty()) return c->Activate();
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  // pushed_ is set during the press, as it is for a real click.
  pushed_ = c;
  TEventUI down{kEventButtonDown, c, x, y, 0};
  c->DoEvent(down);
  pushed_ = nullptr;
  TEventUI up{kEventButtonUp, c, x, y, 0};
  c->DoEvent(up);
  return true;
}

bool WindowImplBase::TypeIntoEdit(const std::wstring& name, const std::wstring& text) {
  auto* edit = dynamic_cast<Edit*>(FindControl(name));
  if (edit == nullptr || !edit->IsEnabled() || edit->IsReadOnly()) return false;
  if (native_) {
    auto it = native_->entries.find(edit);
    if (it != native_->entries.end()) {
      // Writing through the entry makes the change take the same signal path as real typing.
      // Without an entry, the Edit is told directly.
      gtk_entry_set_text(GTK_ENTRY(it->second), utility::wideToUtf8(text).c_str());  // "changed" follows
      return true;
    }
  }
  edit->OnEntryChanged(text);
  return true;
}

bool WindowImplBase::LeaveEdit(const std::wstring& name) {
  auto* edit = dynamic_cast<Edit*>(FindControl(name));
  if (edit == nullptr) return false;
  // Only Edit controls are accepted.
  edit->OnEntryFocusOut();
  return true;
}

bool WindowImplBase::SendNotifyTo(const std::wstring& name, const std::wstring& type, WPARAM wParam, LPARAM lParam) {
  Control* c = FindControl(name);
  if (c == nullptr) return false;
  SendNotify(c, type, wParam, lParam);
  return true;
}

// Draws the whole window, shadow margin included, onto a transparent surface without needing a
// display. Offscreen painting makes edits draw their own text.
bool WindowImplBase::SaveScreenshot(const std::string& hostPath) {
  if (root_ == nullptr || width_ <= 0 || height_ <= 0) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  cairo_t* cr = cairo_create(surface);
  paintingOffscreen_ = true;
  Paint(cr);
  paintingOffscreen_ = false;
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(surface, hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Reads the pixels the display actually shows. gdk_display_sync first flushes pending requests.
// The size leaves out the margin, as the GTK window does.
bool WindowImplBase::CaptureFromScreen(const std::string& hostPath) {
  if (!native_ || !visible_) return false;
  GdkWindow* gdk = gtk_widget_get_window(native_->window);
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return false;
  gdk_display_sync(gdk_window_get_display(gdk));
  Rect m = NativeMargin();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, width_ - m.left - m.right, height_ - m.top - m.bottom);
  if (pixbuf == nullptr) return false;
  bool ok = gdk_pixbuf_save(pixbuf, hostPath.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

// Matches a pointer to the base object or to its most-derived object, and skips destroyed windows.
WindowImplBase* WindowImplBase::FromHandle(const void* handle) {
  if (handle == nullptr) return nullptr;
  for (WindowImplBase* w : liveWindows()) {
    if (w->destroyed_) continue;
    if (static_cast<const void*>(w) == handle || dynamic_cast<const void*>(w) == handle) return w;
  }
  return nullptr;
}

void WindowImplBase::BringToFront(const void* handle) {
  WindowImplBase* w = FromHandle(handle);
  if (w == nullptr) return;
  // A minimized window is deiconified before it is shown with focus and raised.
  if (w->native_ && w->minimized_) gtk_window_deiconify(GTK_WINDOW(w->native_->window));
  w->ShowWindow(true, true);
  w->BringWindowToTop();
}

// Exact class-name match, in creation order, destroyed windows left out.
std::vector<WindowImplBase*> WindowImplBase::FindWindows(const std::wstring& className) {
  std::vector<WindowImplBase*> found;
  for (WindowImplBase* w : liveWindows()) {
    if (!w->destroyed_ && w->GetWindowClassName() == className) found.push_back(w);
  }
  return found;
}

}  // namespace toolkit
