/*
 * Builds, shows and tracks the installer's message boxes. Open boxes are keyed by their text in
 * one process-wide set: createBox refuses a second box with the same text, and OnDestroy removes
 * the key again. Each show function picks a layout, an icon kind, the buttons and an optional
 * close action, then calls createBox. createBox creates, centres and shows the window, then sets
 * the icon, title, content, close action and buttons, in that order. A button click reaches Notify
 * through CSelectionUI controls: the box hides, runs the button's action, and closes unless that
 * action already destroyed it; OnFinalMessage then deletes the box.
 */
#include "ui/message_box.h"

#include <atomic>
#include <set>

#include "toolkit/toolkit.h"
#include "ui/language_texts.h"
#include "utility/log.h"
#include "utility/task.h"
#include "utility/usystem.h"

namespace msg {

namespace {

constexpr toolkit::DWORD kBoxStyle = 0x80880000u;  // WS_POPUP | WS_BORDER | WS_SYSMENU
constexpr int kNoIcon = -1;                        // the caller gives an empty icon path
constexpr int kSkipIcon = -2;                      // the layout has no icon: setIcon is not called

std::set<std::wstring>& openBoxes() {
  // The set is allocated once and never freed, so OnDestroy can still erase keys during late
  // teardown.
  static auto* boxes = new std::set<std::wstring>();
  return *boxes;
}

std::atomic<int> g_quitRequests{0};

IMessageBox* createBox(const std::wstring& layout, HWND owner, int iconKind, const std::wstring& title,
                       const std::wstring& text, const std::vector<ButtonDesc>& buttons, bool withCloseAction,
                       Action closeAction) {
  // A box whose text is already open gives nullptr and shows nothing, even when its title or
  // buttons differ.
  if (!openBoxes().insert(text).second) {
    writeLog("msg::createBox", __LINE__, L"box already open: %s", text.c_str());
    return nullptr;
  }
  auto* box = new MessageBoxWindow(owner, layout, text);
  if (box->Create(owner, L"", kBoxStyle, toolkit::WS_EX_TOOLWINDOW) == nullptr) {
    writeLog("msg::createBox", __LINE__, L"cannot create the box %s", layout.c_str());
    // Creation failed, so no window exists to run OnFinalMessage. The key is removed and the box
    // deleted here instead.
    openBoxes().erase(text);
    delete box;
    return nullptr;
  }
  box->CenterWindow();
  box->ShowWindow(true, true);
  // kSkipIcon leaves the icon alone. kNoIcon passes an empty path, which hides the icon and widens
  // the label. Any other kind goes through iconPath.
  if (iconKind != kSkipIcon) box->setIcon(iconKind == kNoIcon ? std::wstring() : iconPath(iconKind));
  box->setTitle(title);
  box->setContent(text);
  if (withCloseAction) box->setCloseAction(std::move(closeAction));
  for (const ButtonDesc& b : buttons) box->addButton(b);
  return box;
}

Action quitAction() {
  // This is the close action of showActionBox and showChoiceBox: closing those boxes ends the
  // message loop.
  return [] { postQuitMessage(); };
}

}  // namespace

void postQuitMessage() {
  // The count goes up before the dispatcher is asked to quit, so tests see every request,
  // including repeated ones.
  ++g_quitRequests;
  utility::UiDispatcher::quit(0);
}

int quitRequestCountForTest() { return g_quitRequests.load(); }

ButtonDesc::ButtonDesc() : text(getText("confirm")), primary(1) {}

std::wstring iconPath(int kind) {
  // Kinds 0, 1 and 2 share one image and 3 has its own. Any other kind gives an empty path, which
  // setIcon treats as no icon.
  if (kind == 0 || kind == 1 || kind == 2) return L"common/msg_noice48.png";
  if (kind == 3) return L"common/msg_ok48.png";
  return std::wstring();
}

bool isBoxOpen(const std::wstring& text) { return openBoxes().count(text) != 0; }
std::size_t openBoxCount() { return openBoxes().size(); }

// ---- buttons ----

CSelectionUI::CSelectionUI(const ButtonDesc& desc) : desc_(desc) {
  // A primary button gets the "sure" images and white text; any other button gets the "cancel"
  // images.
  const std::wstring kind = desc.primary != 0 ? L"btn_sure" : L"btn_cancel";
  SetText(desc.text);
  SetFixedHeight(32);
  SetTextStyle(toolkit::kAlignCenter | toolkit::kAlignVCenter | toolkit::kTextSingleLine);
  SetTextPadding(toolkit::Rect{20, 0, 20, 0});
  SetPadding(toolkit::Rect{10, 0, 10, 0});
  SetFont(1);
  // White on the "sure" style; the light "cancel" images take the boxes' dark text.
  SetTextColor(desc.primary != 0 ? 0xFFFFFFFFu : 0xFF444444u);
  SetNormalImage(L"file='common9\\" + kind + L"_normal.png' corner='6,6,6,6'");
  SetHotImage(L"file='common9\\" + kind + L"_hover.png' corner='6,6,6,6'");
  SetPushedImage(L"file='common9\\" + kind + L"_pushed.png' corner='6,6,6,6'");
}

void* CSelectionUI::GetInterface(const std::wstring& name) {
  // Notify recognises buttons by asking for this interface, not by their names, so any number of
  // buttons can share one handler.
  if (name == L"Selection") return this;
  return toolkit::Button::GetInterface(name);
}

// ---- the box window ----

MessageBoxWindow::MessageBoxWindow(HWND owner, std::wstring layout, std::wstring registryText)
    : ownerWindow_(owner),
      layout_(std::move(layout)),
      registryText_(std::move(registryText)),
      alive_(std::make_shared<bool>(true)) {}

// The flag flips when the box is deleted. Notify keeps its own copy, so it can tell whether a
// button action destroyed the box.
MessageBoxWindow::~MessageBoxWindow() { *alive_ = false; }

void MessageBoxWindow::InitWindow() {
  SetDefaultFont(L"微软雅黑", 12);
  static const int kSizes[] = {12, 14, 16, 18};
  // Font ids 0 to 3 get sizes 12, 14, 16 and 18. Id 1 is the font that the buttons use and that
  // MeasureText measures with.
  for (int id = 0; id < 4; ++id) AddFont(id, L"微软雅黑", kSizes[id]);
}

void MessageBoxWindow::enableOwner() {
  // The owner is re-enabled only when the box was given an owner and the window has one.
  if (ownerWindow_ != nullptr && GetOwner() != nullptr) ownerWindow_->EnableWindow(true);
}

void MessageBoxWindow::reportNoMorePrompt() {
  // The report runs only after enableNoMorePrompt. A missing option control is reported as
  // unticked.
  if (!noMorePrompt_ || !noMorePromptReport_) return;
  auto* option = FindControlAs<toolkit::Option>(L"noMorePromptOpt");
  noMorePromptReport_(option != nullptr && option->IsSelected());
}

void MessageBoxWindow::Notify(toolkit::TNotifyUI& msg) {
  // The copy of alive_ outlives the box if an action deletes it. Each action is also copied before
  // it is called, so the stored function can be replaced or destroyed while it runs.
  std::shared_ptr<bool> alive = alive_;
  if (msg.sType == L"click" && msg.pSender != nullptr) {
    const std::wstring name = msg.pSender->GetName();
    // The close button re-enables the owner, reports the option and runs the close action, but
    // does not close the box itself here.
    if (name == L"closebtn") {
      enableOwner();
      reportNoMorePrompt();
      if (closeAction_) {
        Action action = closeAction_;
        action();
      }
    } else if (name == L"linkBtn") {
      enableOwner();
      if (linkAction_) {
        Action action = linkAction_;
        action();
      }
    } else if (auto* selection = static_cast<CSelectionUI*>(msg.pSender->GetInterface(L"Selection"))) {
      enableOwner();
      ShowWindow(false, false);
      reportNoMorePrompt();
      Action action = selection->descriptor().action;
      if (action) action();
      if (!*alive) return;
      Close();
    }
  }
  // Default handling is skipped once the box has been deleted or destroyed.
  if (*alive && !IsDestroyed()) DefaultNotify(msg);
}

toolkit::LRESULT MessageBoxWindow::OnDestroy(toolkit::UINT, toolkit::WPARAM, toolkit::LPARAM, toolkit::BOOL& handled) {
  // Removing the key lets a box with the same text be opened again. handled is set to FALSE so the
  // base handling still runs.
  openBoxes().erase(registryText_);
  enableOwner();
  handled = FALSE;
  return 0;
}

// The box owns itself: whoever created it never deletes it.
void MessageBoxWindow::OnFinalMessage(HWND) { delete this; }

void MessageBoxWindow::setIcon(const std::wstring& path) {
  toolkit::Control* icon = FindControl(L"msgiconimage");
  if (path.empty()) {
    if (icon) icon->SetVisible(false);
    if (toolkit::Control* label = FindControl(L"descriptlabel")) label->SetFixedWidth(kLabelWidth);
    return;
  }
  if (icon) icon->SetBkImage(path);
}

void MessageBoxWindow::setTitle(const std::wstring& text) {
  if (toolkit::Control* title = FindControl(L"titlelabel")) title->SetText(text);
}

void MessageBoxWindow::applyContentLabel(const std::wstring& text) {
  if (auto* label = FindControlAs<toolkit::Label>(L"descriptlabel")) {
    label->SetTextStyle(toolkit::kAlignCenter | toolkit::kAlignVCenter);
    label->SetMultiLine(true);
    label->SetText(text);
  }
  content_ = text;
}

void MessageBoxWindow::resizeHeight(int height) {
  toolkit::Rect r = GetWindowRect();
  MoveWindow(r.left, r.top, r.width(), height);
}

void MessageBoxWindow::setContent(const std::wstring& text) {
  applyContentLabel(text);
  // Extra lines are the measured text width divided by kLabelWidth. For example, text 2.5
  // label-widths wide gives 2, so the window and the root grow by 2 × kLineHeight. Text narrower
  // than the label changes no size.
  int extra = MeasureText(1, text).cx / kLabelWidth;
  if (extra <= 0) return;
  resizeHeight(GetWindowRect().height() + extra * kLineHeight);
  if (toolkit::Control* root = FindControl(L"rootLayout")) root->SetFixedHeight(kRootHeight + extra * kLineHeight);
}

void MessageBoxWindow::setContent(const std::wstring& text, int lines) {
  applyContentLabel(text);
  if (lines <= 1) return;
  // This sets an absolute height. For example, 3 lines gives 3 × kLineHeight + 164, plus 36 when
  // not on Windows 11, and the root becomes 2 × kLineHeight + kRootHeight.
  int height = lines * kLineHeight + 164;
  if (!utility::usystem::isWin11()) height += 36;
  resizeHeight(height);
  if (toolkit::Control* root = FindControl(L"rootLayout")) root->SetFixedHeight((lines - 1) * kLineHeight + kRootHeight);
}

void MessageBoxWindow::insertButton(CSelectionUI* button) {
  auto* bar = FindControlAs<toolkit::Container>(L"bottombar");
  // Without a bottom bar the button is deleted, since nothing would own it.
  if (bar == nullptr) {
    writeLog("MessageBoxWindow::addButton", __LINE__, L"layout %s has no bottombar", layout_.c_str());
    delete button;
    return;
  }
  // A button is its text width plus 40, but at least 100 wide.
  int width = MeasureText(1, button->GetText()).cx + 40;
  button->SetFixedWidth(width < 100 ? 100 : width);
  // Each button goes before the bar's last child, or at 0 when the bar is empty, so buttons keep
  // their given order ahead of the trailing child.
  bar->AddAt(button, bar->GetCount() > 0 ? bar->GetCount() - 1 : 0);
}

void MessageBoxWindow::addButton(const ButtonDesc& button) { insertButton(new CSelectionUI(button)); }

void MessageBoxWindow::addRemoteButton(const ButtonDesc& button) { insertButton(new CSelectionUIRemote(button)); }

void MessageBoxWindow::enableNoMorePrompt(std::function<void(bool)> report) {
  // The flag and the report are stored even when the layout has no option control. In that case
  // reportNoMorePrompt reports false.
  noMorePrompt_ = true;
  noMorePromptReport_ = std::move(report);
  if (toolkit::Control* option = FindControl(L"noMorePromptOpt")) option->SetVisible(true);
}

// The caller names the place of the link words as the box first lays its text out;
// the box may grow and wrap the text afterwards. So the area follows the words
// themselves: the coloured run of the text nearest that place. A text without a
// coloured run keeps the rectangle as given.
void MessageBoxWindow::setLink(int x, int y, int width, int height, Action action) {
  // The action is stored even when the layout has no link button, so Notify still runs it if one
  // is ever clicked.
  linkAction_ = std::move(action);
  toolkit::Control* link = FindControl(L"linkBtn");
  if (link == nullptr) return;
  link->SetFloat(true);
  link->SetFloatPos(toolkit::Rect{x, y, x + width, y + height});
  link->SetVisible(true);
  // Any earlier anchor is cleared first, so a text without a coloured run keeps only the given
  // rectangle.
  link->SetTextAnchor(L"", L"");
  auto* label = FindControlAs<toolkit::Label>(L"descriptlabel");
  if (label == nullptr) return;
  toolkit::Rect parent = link->GetParent() ? link->GetParent()->GetPos() : toolkit::Rect{};
  const int wantX = parent.left + x + width / 2, wantY = parent.top + y + height / 2;
  const std::wstring plain = toolkit::StripMarkup(label->GetText());
  long best = -1;
  std::wstring bestWords;
  int bestOccurrence = 0;
  std::size_t offset = 0;
  for (const toolkit::TextRun& run : toolkit::ParseMarkup(label->GetText())) {
    std::size_t start = offset;
    offset += run.text.size();
    // offset counts characters across all runs, so start is a run's position in the markup-free
    // text. Newline runs and uncoloured runs are never candidates.
    if (!run.hasColor || run.text == L"\n") continue;
    long distance = -1;
    for (const toolkit::Rect& r : label->GetTextRangeRects(start, run.text.size())) {
      long dx = (r.left + r.right) / 2 - wantX, dy = (r.top + r.bottom) / 2 - wantY;
      long d = dx * dx + dy * dy;
      if (distance < 0 || d < distance) distance = d;
    }
    // Distances are squared pixel distances between centres. On a tie the earlier run wins,
    // because only a strictly smaller distance replaces best.
    if (distance < 0 || (best >= 0 && distance >= best)) continue;
    best = distance;
    bestWords = run.text;
    bestOccurrence = 0;
    // The occurrence counts earlier matches of the same words. For example, in the plain text "ab
    // X cd X" the run starting at 8 gives 1, so the anchor takes the second "X".
    for (std::size_t at = plain.find(run.text); at != std::wstring::npos && at < start; at = plain.find(run.text, at + 1)) {
      ++bestOccurrence;
    }
  }
  if (best >= 0) link->SetTextAnchor(L"descriptlabel", bestWords, bestOccurrence);
}

// ---- creation functions ----

IMessageBox* showNoticeBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& button) {
  // Notice boxes use icon kind 0 and have no close action.
  return createBox(MessageBoxWindow::kNoIconLayout, owner, 0, title, text, {button}, false, nullptr);
}

IMessageBox* showNoticeBox2(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& button) {
  return createBox(MessageBoxWindow::kNoIconLayout, owner, 2, title, text, {button}, false, nullptr);
}

// Action and choice boxes post quit when closed. showChoiceBox2 and showAdviceBox take the
// caller's close action instead.
IMessageBox* showActionBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& button) {
  return createBox(MessageBoxWindow::kNoIconLayout, owner, 0, title, text, {button}, true, quitAction());
}

IMessageBox* showChoiceBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& first,
                           const ButtonDesc& second) {
  return createBox(MessageBoxWindow::kNoIconLayout, owner, 0, title, text, {first, second}, true, quitAction());
}

IMessageBox* showChoiceBox2(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& first,
                            const ButtonDesc& second, Action closeAction) {
  return createBox(MessageBoxWindow::kNoIconLayout, owner, 2, title, text, {first, second}, true,
                   std::move(closeAction));
}

IMessageBox* showConfirmBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& first,
                            const ButtonDesc& second) {
  // Confirm boxes have no icon and no close action.
  return createBox(MessageBoxWindow::kNoIconLayout, owner, kNoIcon, title, text, {first, second}, false, nullptr);
}

IMessageBox* showAdviceBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& first,
                           const ButtonDesc& second, Action closeAction) {
  return createBox(MessageBoxWindow::kNoIconLayout, owner, kNoIcon, title, text, {first, second}, true,
                   std::move(closeAction));
}

IMessageBox* showWideBox(HWND owner, const std::wstring& title, const std::wstring& text, const ButtonDesc& button) {
  // The wide layout skips the icon entirely.
  return createBox(MessageBoxWindow::kExLayout, owner, kSkipIcon, title, text, {button}, false, nullptr);
}

}  // namespace msg
