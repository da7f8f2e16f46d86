/*
 * Implements the control classes the layout builder creates. Control holds the state every control
 * shares (position, fixed offset and size, padding, colours, images, visibility) and reports
 * changes to its manager window: Invalidate asks for a repaint, NeedParentUpdate for a new layout.
 * Container owns its children and deletes them on Remove, RemoveAll and its own destruction; it
 * passes the manager, name searches, hit tests, painting and ForEach visits down the tree.
 * VerticalLayout and HorizontalLayout share one axis among their children, and TabLayout shows one
 * child at a time. Label, Button, Option, Edit and Progress add text styles, pointer states,
 * grouped selection, an entry the manager keeps in step through SyncEdit, and a filled share.
 * Unlike the Set methods, SetAttribute mostly writes fields without invalidating anything.
 */
#include "toolkit/control.h"

#include <algorithm>
#include <cwchar>

#include <cairo.h>

#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "utility/xml_markup.h"

namespace toolkit {

namespace {

// wcstol reads the leading decimal digits, so "12px" gives 12 and a value with no number gives 0.
int toInt(const std::wstring& v) { return static_cast<int>(std::wcstol(v.c_str(), nullptr, 10)); }

// A value parseColor rejects leaves the current colour in place rather than resetting it.
Color colorOr(const std::wstring& v, Color fallback) {
  Color c;
  return parseColor(v, c) ? c : fallback;
}

}  // namespace

// ---- Control ----

Control::Control() = default;

// The manager is told through ForgetControl whenever one is attached.
Control::~Control() {
  if (manager_) manager_->ForgetControl(this);
}

void* Control::GetInterface(const std::wstring& name) { return name == L"Control" ? this : nullptr; }

void Control::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  NeedParentUpdate();
}

bool Control::IsReallyVisible() const {
  // Walks up through the parents: a hidden ancestor makes this control not really visible,
  // whatever its own flag says.
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

void Control::SetPos(const Rect& rect) {
  pos_ = rect;
  Invalidate();
}

void Control::SetFloat(bool value) {
  float_ = value;
  NeedParentUpdate();
}

void Control::SetFixedXY(int x, int y) {
  fixedX_ = x;
  fixedY_ = y;
  NeedParentUpdate();
}

void Control::SetFixedWidth(int width) {
  // A negative width is stored as 0, and the layouts treat 0 as not fixed, so the control is
  // stretched instead.
  fixedWidth_ = width < 0 ? 0 : width;
  NeedParentUpdate();
}

void Control::SetFixedHeight(int height) {
  fixedHeight_ = height < 0 ? 0 : height;
  NeedParentUpdate();
}

// Turns an absolute rectangle into a float offset and size: {10, 20, 110, 60} becomes x 10, y 20,
// width 100, height 40, placed relative to the parent by PlaceFloat.
void Control::SetFloatPos(const Rect& rect) {
  float_ = true;
  fixedX_ = rect.left;
  fixedY_ = rect.top;
  fixedWidth_ = rect.right - rect.left;
  fixedHeight_ = rect.bottom - rect.top;
  NeedParentUpdate();
}

void Control::SetTextAnchor(const std::wstring& labelName, const std::wstring& words, int occurrence) {
  anchorLabel_ = labelName;
  anchorWords_ = words;
  anchorOccurrence_ = occurrence < 0 ? 0 : occurrence;
  // An empty label ends the anchoring, so the hit areas from an earlier placement are dropped and
  // HitTest falls back to the whole position.
  if (anchorLabel_.empty()) hitAreas_.clear();
  if (manager_) manager_->NoteTextAnchor();
}

// The union of the areas becomes the position, while the areas themselves narrow hit testing: with
// {0,0,10,10} and {20,5,30,15} the position is {0,0,30,15}, yet (15,5) is inside it but in neither
// area, so HitTest reports false there.
void Control::PlaceOverAreas(const std::vector<Rect>& areas) {
  hitAreas_ = areas;
  Rect all;
  for (const Rect& r : areas) {
    if (all.empty()) {
      all = r;
      continue;
    }
    all.left = std::min(all.left, r.left);
    all.top = std::min(all.top, r.top);
    all.right = std::max(all.right, r.right);
    all.bottom = std::max(all.bottom, r.bottom);
  }
  SetPos(all);
}

bool Control::HitTest(int x, int y) const {
  if (!pos_.contains(x, y)) return false;
  if (hitAreas_.empty()) return true;
  for (const Rect& r : hitAreas_) {
    if (r.contains(x, y)) return true;
  }
  return false;
}

void Control::SetPadding(const Rect& padding) {
  padding_ = padding;
  NeedParentUpdate();
}

void Control::SetBkColor(Color color) {
  bkColor_ = color;
  Invalidate();
}

void Control::SetBkImage(const std::wstring& description) {
  bkImage_ = description;
  Invalidate();
}

void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Unknown names are ignored here; text and tooltip go through ResolveText, and every branch
  // except name, text, tooltip and the anchor ones writes its field directly without invalidating
  // or asking for a layout.
  if (name == L"name") SetName(value);
  else if (name == L"text") SetText(ResolveText(value));
  else if (name == L"tooltip") SetToolTip(ResolveText(value));
  else if (name == L"pos") {
    // "pos" only stores an offset and size, as SetFloatPos does, but leaves the float flag alone;
    // a right or bottom less than left or top gives a size of 0.
    Rect r = parseRect(value);
    fixedX_ = r.left;
    fixedY_ = r.top;
    fixedWidth_ = std::max(0, r.right - r.left);
    fixedHeight_ = std::max(0, r.bottom - r.top);
  } else if (name == L"float") float_ = parseBool(value);
  else if (name == L"width") fixedWidth_ = std::max(0, toInt(value));
  else if (name == L"height") fixedHeight_ = std::max(0, toInt(value));
  else if (name == L"padding") padding_ = parseRect(value);
  else if (name == L"bkcolor") bkColor_ = colorOr(value, bkColor_);
  else if (name == L"bkimage") bkImage_ = value;
  else if (name == L"bordercolor") borderColor_ = colorOr(value, borderColor_);
  else if (name == L"bordersize") borderSize_ = toInt(value);
  else if (name == L"borderround") borderRound_ = parseRect(value).left;
  else if (name == L"textcolor") textColor_ = colorOr(value, textColor_);
  else if (name == L"disabledtextcolor") disabledTextColor_ = colorOr(value, disabledTextColor_);
  else if (name == L"font") font_ = toInt(value);
  else if (name == L"visible") visible_ = parseBool(value);
  else if (name == L"enabled") enabled_ = parseBool(value);
  else if (name == L"mouse") mouseEnabled_ = parseBool(value);
  else if (name == L"anchorlabel") SetTextAnchor(value, anchorWords_, anchorOccurrence_);
  else if (name == L"anchortext") {
    anchorWords_ = ResolveText(value);
    if (manager_) manager_->NoteTextAnchor();
  }
}

// Reads a Default element's value as if it were the attributes of an element:
// textcolor="#FFFFFFFF" is parsed as <a textcolor="#FFFFFFFF"/>, then each attribute is applied by
// index until an empty name ends the list. Mark-up that does not parse applies nothing.
void Control::ApplyAttributeList(const std::wstring& list) {
  utility::XmlMarkup markup;
  if (!markup.setDoc(L"<a " + list + L"/>") || !markup.findElem()) return;
  for (int i = 0;; ++i) {
    std::wstring name = markup.getAttribName(i);
    if (name.empty()) break;
    SetAttribute(name, markup.getAttrib(name));
  }
}

void Control::SetManager(WindowImplBase* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
  // An anchor set before the control had a manager is reported once the manager arrives.
  if (manager_ && HasTextAnchor()) manager_->NoteTextAnchor();
}

Control* Control::FindControl(const std::wstring& name) { return name_ == name ? this : nullptr; }

Control* Control::FindControlAt(int x, int y) {
  // Hidden or mouse-disabled controls are never hit; a leaf control does not look at its parents'
  // visibility.
  if (!visible_ || !mouseEnabled_ || !HitTest(x, y)) return nullptr;
  return this;
}

void Control::ForEach(const std::function<void(Control*)>& visit) { visit(this); }

void Control::DoEvent(TEventUI& event) {
  // Only timer events are handled here: they become a "timer" notification carrying the event's
  // wParam.
  if (event.Type == kEventTimer) Notify(L"timer", event.wParam);
}

// Painting order puts the border last, over the background colour, background image, state image
// and text.
void Control::DoPaint(cairo_t* cr) {
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  PaintBorder(cr);
}

// The base activation only checks that the control is really visible and enabled; subclasses add
// what happens.
bool Control::Activate() { return IsReallyVisible() && enabled_; }

void Control::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void Control::NeedParentUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void Control::Notify(const std::wstring& type, WPARAM wParam, LPARAM lParam) {
  // Without a manager a notification is dropped.
  if (manager_) manager_->SendNotify(this, type, wParam, lParam);
}

// The available size is ignored: the estimate is just the fixed size, 0 on an axis that is not
// fixed.
Size Control::EstimateSize(Size) { return Size{fixedWidth_, fixedHeight_}; }

void Control::PaintBkColor(cairo_t* cr) {
  // A colour of 0 stands for none here, as it does for the border and the state text colours.
  if (bkColor_ != 0) FillRect(cr, pos_, bkColor_, borderRound_);
}

void Control::PaintBkImage(cairo_t* cr) {
  if (!bkImage_.empty()) DrawImage(cr, pos_, bkImage_);
}

void Control::PaintBorder(cairo_t* cr) {
  if (borderSize_ > 0 && borderColor_ != 0) StrokeRect(cr, pos_, borderColor_, borderSize_, borderRound_);
}

const FontInfo& Control::Font() const {
  // Without a manager the font comes from a static default FontTable, so Font always returns a
  // valid reference.
  static const FontTable fallback;
  return manager_ ? manager_->Fonts().Get(font_) : fallback.Get(font_);
}

// ---- Container ----

Container::~Container() { RemoveAll(); }

void* Container::GetInterface(const std::wstring& name) {
  return name == L"Container" ? this : Control::GetInterface(name);
}

bool Container::Add(Control* control) { return AddAt(control, GetCount()); }

bool Container::AddAt(Control* control, int index) {
  // index may equal the count, which appends; a null control or an index outside 0..count is
  // refused. The container then owns the control and hands it its own manager.
  if (control == nullptr || index < 0 || index > GetCount()) return false;
  items_.insert(items_.begin() + index, control);
  control->SetManager(manager_, this);
  NeedParentUpdate();
  return true;
}

bool Container::Remove(Control* control) {
  auto it = std::find(items_.begin(), items_.end(), control);
  if (it == items_.end()) return false;
  items_.erase(it);
  // The control is deleted as well as taken out, so the caller must not use it afterwards.
  delete control;
  NeedParentUpdate();
  return true;
}

void Container::RemoveAll() {
  std::vector<Control*> items;
  // The list is emptied before any child is deleted, so nothing reached from a child's destructor
  // sees the container still holding it; no layout is requested.
  items.swap(items_);
  for (Control* c : items) delete c;
}

Control* Container::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[index] : nullptr;
}

int Container::GetItemIndex(Control* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void Container::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") inset_ = parseRect(value);
  else if (name == L"childpadding") childPadding_ = toInt(value);
  else Control::SetAttribute(name, value);
}

void Container::SetManager(WindowImplBase* manager, Control* parent) {
  Control::SetManager(manager, parent);
  // The manager is set on every descendant, so attaching a built tree to a window reaches all of
  // it at once.
  for (Control* c : items_) c->SetManager(manager, this);
}

Control* Container::FindControl(const std::wstring& name) {
  // Depth-first in child order: the first match wins when names repeat.
  if (name_ == name) return this;
  for (Control* c : items_) {
    if (Control* found = c->FindControl(name)) return found;
  }
  return nullptr;
}

Control* Container::FindControlAt(int x, int y) {
  // Unlike Control::FindControlAt, hit areas are not consulted for the container itself.
  if (!visible_ || !pos_.contains(x, y)) return nullptr;
  // Later children are drawn on top: search them first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (Control* found = (*it)->FindControlAt(x, y)) return found;
  }
  // A container with mouse disabled still lets its children be hit, but is never returned itself.
  return mouseEnabled_ ? this : nullptr;
}

void Container::ForEach(const std::function<void(Control*)>& visit) {
  visit(this);
  for (Control* c : items_) c->ForEach(visit);
}

// The inset shrinks the area given to children: a position of {0,0,100,50} with inset {5,5,5,5}
// gives {5,5,95,45}.
Rect Container::ContentRect() const {
  return Rect{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
              pos_.bottom - inset_.bottom};
}

// Float children are placed against the container's full position, not the inset area. A fixed
// size of 0 stretches to the far edge: position {100,100,300,200}, x offset 20, width 0 gives left
// 120 and width 180, so right 300.
void Container::PlaceFloat(Control* child) {
  int left = pos_.left + child->GetFixedX();
  int top = pos_.top + child->GetFixedY();
  int width = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : pos_.width() - child->GetFixedX();
  int height = child->GetFixedHeight() > 0 ? child->GetFixedHeight() : pos_.height() - child->GetFixedY();
  child->SetPos(Rect{left, top, left + width, top + height});
}

// A plain container stacks its children: each non-float child covers the content area less its
// padding, and a fixed width or height shortens it from its top-left corner.
void Container::SetPos(const Rect& rect) {
  Control::SetPos(rect);
  Rect area = ContentRect();
  for (Control* c : items_) {
    if (c->IsFloat()) {
      PlaceFloat(c);
      continue;
    }
    const Rect& p = c->GetPadding();
    Rect r{area.left + p.left, area.top + p.top, area.right - p.right, area.bottom - p.bottom};
    if (c->GetFixedWidth() > 0) r.right = r.left + c->GetFixedWidth();
    if (c->GetFixedHeight() > 0) r.bottom = r.top + c->GetFixedHeight();
    c->SetPos(r);
  }
}

void Container::DoPaint(cairo_t* cr) {
  Control::DoPaint(cr);
  // The clip to this container's position keeps children from painting outside it; save and
  // restore undo the clip for later siblings.
  cairo_save(cr);
  cairo_rectangle(cr, pos_.left, pos_.top, pos_.width(), pos_.height());
  cairo_clip(cr);
  for (Control* c : items_) {
    // Only each child's own visible flag is checked here.
    if (c->IsVisible()) c->DoPaint(cr);
  }
  cairo_restore(cr);
}

// ---- VerticalLayout / HorizontalLayout ----

namespace {

// Shares length among children: fixed sizes first, the rest equally.
template <bool Vertical>
void layoutLine(const Rect& area, const std::vector<Control*>& items, int childPadding,
                const std::function<void(Control*)>& placeFloat) {
  // First pass over visible, non-float children: fixed lengths and paddings are summed, and
  // children with no fixed length are counted to share the rest.
  int fixedTotal = 0, flexible = 0, count = 0;
  for (Control* c : items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    const Rect& p = c->GetPadding();
    int fixed = Vertical ? c->GetFixedHeight() : c->GetFixedWidth();
    fixedTotal += (Vertical ? p.top + p.bottom : p.left + p.right) + fixed;
    if (fixed == 0) ++flexible;
    ++count;
  }
  int length = Vertical ? area.height() : area.width();
  if (count > 1) fixedTotal += childPadding * (count - 1);
  // Example, vertical, area height 300, children fixed at 50, 0 and 0, child padding 10, no
  // padding: fixedTotal is 50 + 2 × 10 = 70, share is (300 − 70) / 2 = 115, so the tops are 0, 60
  // and 185. A remainder of the division is left unused, and a negative share becomes 0.
  int share = flexible > 0 ? std::max(0, (length - fixedTotal) / flexible) : 0;
  int cursor = Vertical ? area.top : area.left;
  for (Control* c : items) {
    // Float children are placed before the visibility test, so hidden floats are still positioned.
    if (c->IsFloat()) {
      placeFloat(c);
      continue;
    }
    if (!c->IsVisible()) continue;
    const Rect& p = c->GetPadding();
    Rect r;
    if (Vertical) {
      int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : share;
      cursor += p.top;
      r.left = area.left + p.left;
      // Across the line a child fills the area less its padding unless it has a fixed size on that
      // axis.
      r.right = c->GetFixedWidth() > 0 ? r.left + c->GetFixedWidth() : area.right - p.right;
      r.top = cursor;
      r.bottom = cursor + h;
      cursor += h + p.bottom + childPadding;
    } else {
      int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : share;
      cursor += p.left;
      r.top = area.top + p.top;
      r.bottom = c->GetFixedHeight() > 0 ? r.top + c->GetFixedHeight() : area.bottom - p.bottom;
      r.left = cursor;
      r.right = cursor + w;
      cursor += w + p.right + childPadding;
    }
    c->SetPos(r);
  }
}

}  // namespace

void VerticalLayout::SetPos(const Rect& rect) {
  Control::SetPos(rect);
  layoutLine<true>(ContentRect(), items_, childPadding_, [this](Control* c) { PlaceFloat(c); });
}

void HorizontalLayout::SetPos(const Rect& rect) {
  Control::SetPos(rect);
  layoutLine<false>(ContentRect(), items_, childPadding_, [this](Control* c) { PlaceFloat(c); });
}

// ---- TabLayout ----

void* TabLayout::GetInterface(const std::wstring& name) {
  return name == L"TabLayout" ? this : Container::GetInterface(name);
}

bool TabLayout::SelectItem(int index) {
  // An out-of-range index changes nothing; an index equal to the current one still shows it and
  // notifies.
  if (index < 0 || index >= GetCount()) return false;
  int old = curSel_;
  curSel_ = index;
  ShowSelected();
  // The notification carries the new index as wParam and the previous one as lParam.
  Notify(L"tabselect", static_cast<WPARAM>(index), old);
  return true;
}

void TabLayout::ShowSelected() {
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == curSel_);
  NeedParentUpdate();
}

void TabLayout::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // The index is only stored; the children's visibility follows it when a manager is set.
  if (name == L"selectedid") curSel_ = toInt(value);
  else Container::SetAttribute(name, value);
}

void TabLayout::SetManager(WindowImplBase* manager, Control* parent) {
  Container::SetManager(manager, parent);
  // Runs each time the tab is attached to a manager, so the selectedid from the layout takes
  // effect once the tab joins the tree.
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == curSel_);
}

// ---- Label ----

Label::Label() : textStyle_(kAlignLeft | kAlignVCenter | kTextSingleLine) {}

void* Label::GetInterface(const std::wstring& name) {
  return name == L"Label" ? this : Control::GetInterface(name);
}

void Label::SetMultiLine(bool multiLine) {
  if (multiLine) textStyle_ &= ~static_cast<unsigned>(kTextSingleLine);
  else textStyle_ |= kTextSingleLine;
  Invalidate();
}

void Label::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"align") {
    // The horizontal bits are cleared first, so any value other than "center" or "right" leaves
    // neither set.
    textStyle_ &= ~static_cast<unsigned>(kAlignCenter | kAlignRight);
    if (value == L"center") textStyle_ |= kAlignCenter;
    else if (value == L"right") textStyle_ |= kAlignRight;
  } else if (name == L"valign") {
    textStyle_ &= ~static_cast<unsigned>(kAlignVCenter | kAlignBottom);
    // "center" is taken as a synonym of "vcenter" for the vertical alignment.
    if (value == L"vcenter" || value == L"center") textStyle_ |= kAlignVCenter;
    else if (value == L"bottom") textStyle_ |= kAlignBottom;
  } else if (name == L"multiline" || name == L"wordbreak") {
    SetMultiLine(parseBool(value));
  } else if (name == L"endellipsis") {
    if (parseBool(value)) textStyle_ |= kTextEndEllipsis;
    else textStyle_ &= ~static_cast<unsigned>(kTextEndEllipsis);
  } else if (name == L"textpadding") {
    textPadding_ = parseRect(value);
  } else {
    Control::SetAttribute(name, value);
  }
}

Rect Label::TextRect() const {
  return Rect{pos_.left + textPadding_.left, pos_.top + textPadding_.top, pos_.right - textPadding_.right,
              pos_.bottom - textPadding_.bottom};
}

void Label::PaintText(cairo_t* cr) {
  DrawText(cr, TextRect(), text_, Font(), enabled_ ? textColor_ : disabledTextColor_, textStyle_);
}

std::vector<Rect> Label::GetTextRangeRects(std::size_t start, std::size_t length) const {
  return TextRangeRects(TextRect(), text_, Font(), textStyle_, start, length);
}

std::vector<Rect> Label::GetTextRects(const std::wstring& words, int occurrence) const {
  if (words.empty()) return {};
  // The search runs on the text without its mark-up, and occurrence counts from 0: in "a b a",
  // words "a" with occurrence 1 are found at 4. A missing occurrence gives no rectangles.
  const std::wstring plain = StripMarkup(text_);
  std::size_t at = plain.find(words);
  for (int i = 0; i < occurrence && at != std::wstring::npos; ++i) at = plain.find(words, at + words.size());
  if (at == std::wstring::npos) return {};
  return GetTextRangeRects(at, words.size());
}

std::vector<std::wstring> Label::GetTextLines() const { return TextLines(TextRect(), text_, Font(), textStyle_); }

// ---- Button ----

Button::Button() { textStyle_ = kAlignCenter | kAlignVCenter | kTextSingleLine; }

void* Button::GetInterface(const std::wstring& name) {
  return name == L"Button" ? this : Label::GetInterface(name);
}

void Button::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") normalImage_ = value;
  else if (name == L"hotimage") hotImage_ = value;
  else if (name == L"pushedimage") pushedImage_ = value;
  else if (name == L"disabledimage") disabledImage_ = value;
  else if (name == L"hottextcolor") hotTextColor_ = colorOr(value, hotTextColor_);
  else if (name == L"pushedtextcolor") pushedTextColor_ = colorOr(value, pushedTextColor_);
  else Label::SetAttribute(name, value);
}

void Button::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case kEventMouseEnter:
      hot_ = true;
      Invalidate();
      break;
    case kEventMouseLeave:
      hot_ = false;
      Invalidate();
      break;
    case kEventButtonDown:
    case kEventDblClick:
      // A press or double click on a disabled button does not push it.
      if (enabled_) {
        pushed_ = true;
        Invalidate();
      }
      break;
    case kEventButtonUp: {
      bool wasPushed = pushed_;
      pushed_ = false;
      Invalidate();
      // A click is only reported when the release lands on the button that was pushed: pressing,
      // dragging off and releasing elsewhere gives no click.
      if (wasPushed && HitTest(event.x, event.y)) Activate();
      break;
    }
    default:
      Label::DoEvent(event);
  }
}

bool Button::Activate() {
  if (!Control::Activate()) return false;
  Notify(L"click");
  return true;
}

void Button::PaintStatusImage(cairo_t* cr) {
  // Each state image falls back to the next when DrawImage reports nothing drawn, ending with the
  // normal image.
  if (!enabled_ && DrawImage(cr, pos_, disabledImage_)) return;
  if (enabled_ && pushed_ && DrawImage(cr, pos_, pushedImage_)) return;
  if (enabled_ && hot_ && DrawImage(cr, pos_, hotImage_)) return;
  DrawImage(cr, pos_, normalImage_);
}

void Button::PaintText(cairo_t* cr) {
  // The state colour is put in textColor_ only for the duration of Label::PaintText and then
  // restored, so the stored colour never changes; a state colour of 0 is unset.
  Color saved = textColor_;
  if (enabled_ && pushed_ && pushedTextColor_ != 0) textColor_ = pushedTextColor_;
  else if (enabled_ && hot_ && hotTextColor_ != 0) textColor_ = hotTextColor_;
  Label::PaintText(cr);
  textColor_ = saved;
}

// ---- Option ----

void* Option::GetInterface(const std::wstring& name) {
  return name == L"Option" ? this : Button::GetInterface(name);
}

void Option::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"group") group_ = value;
  else if (name == L"selected") selected_ = parseBool(value);
  else if (name == L"selectedimage") selectedImage_ = value;
  else if (name == L"selectedhotimage") selectedHotImage_ = value;
  else if (name == L"selectedtextcolor") selectedTextColor_ = colorOr(value, selectedTextColor_);
  else Button::SetAttribute(name, value);
}

void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  // Selecting an option of a named group walks the whole window tree and deselects the other
  // selected options of that group, each of which notifies "selectchanged".
  if (selected_ && !group_.empty() && manager_ && manager_->GetRoot()) {
    manager_->GetRoot()->ForEach([this](Control* c) {
      auto* other = dynamic_cast<Option*>(c);
      // The recursive call deselects, so it never starts a second walk over the tree.
      if (other && other != this && other->group_ == group_ && other->selected_) other->Selected(false, true);
    });
  }
  Invalidate();
  if (notify) Notify(L"selectchanged");
}

bool Option::Activate() {
  if (!Control::Activate()) return false;
  // A grouped option can only be selected by a click, not cleared; an ungrouped one toggles.
  // "click" is notified either way, even when nothing changed.
  if (!group_.empty()) {
    if (!selected_) Selected(true);
  } else {
    Selected(!selected_);
  }
  Notify(L"click");
  return true;
}

void Option::PaintStatusImage(cairo_t* cr) {
  // A selected option prefers its hot selected image, then its selected image, and falls back to
  // the button's images when neither draws.
  if (selected_) {
    if (hot_ && enabled_ && DrawImage(cr, pos_, selectedHotImage_)) return;
    if (DrawImage(cr, pos_, selectedImage_)) return;
  }
  Button::PaintStatusImage(cr);
}

void Option::PaintText(cairo_t* cr) {
  Color saved = textColor_;
  if (selected_ && selectedTextColor_ != 0) textColor_ = selectedTextColor_;
  Button::PaintText(cr);
  textColor_ = saved;
}

// ---- Edit ----

Edit::Edit() {
  textStyle_ = kAlignLeft | kAlignVCenter | kTextSingleLine;
  // Text starts 4 pixels in from the left and right edges.
  textPadding_ = Rect{4, 0, 4, 0};
}

Edit::~Edit() {
  if (manager_) manager_->ForgetControl(this);
  // manager_ is cleared so that ~Control, which runs next, does not call ForgetControl a second
  // time.
  manager_ = nullptr;
}

void* Edit::GetInterface(const std::wstring& name) {
  return name == L"Edit" ? this : Label::GetInterface(name);
}

void Edit::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"readonly") readOnly_ = parseBool(value);
  else if (name == L"password") password_ = parseBool(value);
  else if (name == L"maxchar") maxChar_ = toInt(value);
  else if (name == L"nativebkcolor") nativeBkColor_ = colorOr(value, nativeBkColor_);
  else Label::SetAttribute(name, value);
}

void Edit::SetText(const std::wstring& text) {
  if (text_ == text) return;
  text_ = text;
  // The manager's entry is brought in step after each text, visibility, enabled, position or
  // read-only change.
  if (manager_) manager_->SyncEdit(this);
  Invalidate();
}

void Edit::SetVisible(bool visible) {
  Label::SetVisible(visible);
  if (manager_) manager_->SyncEdit(this);
}

void Edit::SetEnabled(bool enabled) {
  Label::SetEnabled(enabled);
  if (manager_) manager_->SyncEdit(this);
}

void Edit::SetPos(const Rect& rect) {
  Label::SetPos(rect);
  if (manager_) manager_->SyncEdit(this);
}

void Edit::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  if (manager_) manager_->SyncEdit(this);
}

void Edit::OnEntryChanged(const std::wstring& text) {
  // The text comes from the entry, so it is stored without SyncEdit, which would write it back,
  // and a "textchanged" notification follows.
  if (text_ == text) return;
  text_ = text;
  Notify(L"textchanged");
}

void Edit::OnEntryFocusOut() { Notify(L"killfocus"); }

void Edit::PaintText(cairo_t* cr) {
  // When the manager's entry draws the text itself, painting it here too would show it twice.
  if (manager_ && manager_->EntryDrawsText(this)) return;
  Rect r{pos_.left + textPadding_.left, pos_.top + textPadding_.top, pos_.right - textPadding_.right,
         pos_.bottom - textPadding_.bottom};
  // A password shows one '*' per character of the text.
  std::wstring shown = password_ ? std::wstring(text_.size(), L'*') : text_;
  // Edit text is plain text: no mark-up.
  std::wstring escaped;
  // A zero-width space after each '<' keeps DrawText from reading the text as mark-up: "<b>" is
  // drawn as "<", a zero-width space, then "b>".
  for (wchar_t c : shown) escaped += (c == L'<' ? std::wstring(L"<\u200b") : std::wstring(1, c));
  DrawText(cr, r, escaped, Font(), enabled_ ? textColor_ : disabledTextColor_, textStyle_ | kTextEndEllipsis);
}

void Edit::PaintBorder(cairo_t* cr) {
  if (borderSize_ > 0 && borderColor_ != 0) {
    Label::PaintBorder(cr);
  } else {
    // With no border configured, a 1-pixel grey frame is drawn instead.
    StrokeRect(cr, pos_, 0xFFD0D0D0u, 1);
  }
}

// ---- Progress ----

void* Progress::GetInterface(const std::wstring& name) {
  return name == L"Progress" ? this : Label::GetInterface(name);
}

void Progress::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"foreimage") foreImage_ = value;
  else if (name == L"forecolor") foreColor_ = colorOr(value, foreColor_);
  else if (name == L"min") min_ = toInt(value);
  else if (name == L"max") max_ = toInt(value);
  else if (name == L"value") SetValue(toInt(value));
  else Label::SetAttribute(name, value);
}

void Progress::SetValue(int value) {
  // A range with max not above min is widened to one step: min 0 and max 0 give max 1 before the
  // value is clamped into it.
  if (max_ <= min_) max_ = min_ + 1;
  value_ = std::clamp(value, min_, max_);
  Invalidate();
}

void Progress::PaintStatusImage(cairo_t* cr) {
  int span = max_ > min_ ? max_ - min_ : 1;
  // The filled width is proportional to the value: width 200, min 0, max 100, value 25 gives 50
  // pixels.
  int width = pos_.width() * (value_ - min_) / span;
  if (width <= 0) return;
  Rect done{pos_.left, pos_.top, pos_.left + width, pos_.bottom};
  cairo_save(cr);
  cairo_rectangle(cr, done.left, done.top, done.width(), done.height());
  cairo_clip(cr);
  // The clip limits drawing to the filled part, so the image or colour is drawn over the whole bar
  // and shows only up to the value.
  if (!DrawImage(cr, pos_, foreImage_) && foreColor_ != 0) FillRect(cr, pos_, foreColor_, borderRound_);
  cairo_restore(cr);
}

// ---- factory ----

Control* CreateBuiltinControl(const std::wstring& className) {
  // Text is an alias of Label and CheckBox of Option; any other name gives null, so the builder
  // asks its other factories.
  if (className == L"Control") return new Control();
  if (className == L"Container") return new Container();
  if (className == L"VerticalLayout") return new VerticalLayout();
  if (className == L"HorizontalLayout") return new HorizontalLayout();
  if (className == L"TabLayout") return new TabLayout();
  if (className == L"Label" || className == L"Text") return new Label();
  if (className == L"Button") return new Button();
  if (className == L"Option" || className == L"CheckBox") return new Option();
  if (className == L"Edit") return new Edit();
  if (className == L"Progress") return new Progress();
  return nullptr;
}

}  // namespace toolkit
