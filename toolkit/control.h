// The controls of the toolkit. A window (WindowImplBase) owns one tree of controls
// built from a layout; controls draw themselves with Cairo and report user actions
// to their window as notifications ("click", "selectchanged", "textchanged",
// "killfocus", "timer", "tabselect").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/render.h"
#include "toolkit/types.h"

namespace toolkit {

class Control;

struct TNotifyUI {
  std::wstring sType;
  Control* pSender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Control events (numbers follow the classic toolkit numbering).
enum EventType {
  kEventMouseMove = 9,
  kEventMouseLeave = 10,
  kEventMouseEnter = 11,
  kEventMouseHover = 12,
  kEventButtonDown = 13,
  kEventButtonUp = 14,
  kEventRButtonDown = 15,
  kEventDblClick = 16,
  kEventSetFocus = 20,
  kEventKillFocus = 21,
  kEventTimer = 22,
};

struct TEventUI {
  int Type = 0;
  Control* pSender = nullptr;
  int x = 0, y = 0;
  WPARAM wParam = 0;
};

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual std::wstring GetClass() const { return L"Control"; }
  // Interface query by name; "Control" always answers.
  virtual void* GetInterface(const std::wstring& name);

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);
  const std::wstring& GetToolTip() const { return toolTip_; }
  void SetToolTip(const std::wstring& text) { toolTip_ = text; }

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible = true);
  // Visible itself and every parent visible.
  bool IsReallyVisible() const;
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return mouseEnabled_; }
  void SetMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }

  // Size and placement.
  const Rect& GetPos() const { return pos_; }
  virtual void SetPos(const Rect& rect);
  bool IsFloat() const { return float_; }
  void SetFloat(bool value = true);
  void SetFixedXY(int x, int y);
  int GetFixedX() const { return fixedX_; }
  int GetFixedY() const { return fixedY_; }
  int GetFixedWidth() const { return fixedWidth_; }
  int GetFixedHeight() const { return fixedHeight_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  // Floating rectangle relative to the parent: position and fixed size in one call.
  void SetFloatPos(const Rect& rect);
  // Keeps the control over words of a label (a link over its text): after every
  // layout it covers the words where the label draws them, one hit area per line,
  // whatever the wrapping; while the words are not drawn it takes no mouse. occurrence
  // picks among repeated words (0 = the first). An empty label name ends the anchor.
  // Layout attributes: anchorlabel="name" anchortext="words".
  void SetTextAnchor(const std::wstring& labelName, const std::wstring& words, int occurrence = 0);
  bool HasTextAnchor() const { return !anchorLabel_.empty(); }
  const std::wstring& GetAnchorLabel() const { return anchorLabel_; }
  const std::wstring& GetAnchorWords() const { return anchorWords_; }
  int GetAnchorOccurrence() const { return anchorOccurrence_; }
  // Places the control over these rectangles (window coordinates): its position is
  // their union and only they take the mouse. None: the control takes no mouse.
  void PlaceOverAreas(const std::vector<Rect>& areas);
  // The parts of the control that take the mouse (empty: its whole rectangle).
  const std::vector<Rect>& GetHitAreas() const { return hitAreas_; }
  // Whether window point (x, y) is on the control.
  bool HitTest(int x, int y) const;
  const Rect& GetPadding() const { return padding_; }
  void SetPadding(const Rect& padding);

  // Appearance.
  void SetBkColor(Color color);
  Color GetBkColor() const { return bkColor_; }
  void SetBkImage(const std::wstring& description);
  const std::wstring& GetBkImage() const { return bkImage_; }
  void SetBorderColor(Color color) { borderColor_ = color; Invalidate(); }
  void SetBorderSize(int size) { borderSize_ = size; Invalidate(); }
  void SetBorderRound(int round) { borderRound_ = round; Invalidate(); }
  void SetTextColor(Color color) { textColor_ = color; Invalidate(); }
  Color GetTextColor() const { return textColor_; }
  void SetDisabledTextColor(Color color) { disabledTextColor_ = color; Invalidate(); }
  void SetFont(int id) { font_ = id; Invalidate(); }
  int GetFont() const { return font_; }

  // Applies one layout attribute; unknown names are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  // Applies a list written as attributes: name="value" name2='value2'.
  void ApplyAttributeList(const std::wstring& list);

  // Tree.
  WindowImplBase* GetManager() const { return manager_; }
  Control* GetParent() const { return parent_; }
  virtual void SetManager(WindowImplBase* manager, Control* parent);
  virtual Control* FindControl(const std::wstring& name);
  // The deepest visible control at a window point that takes the mouse.
  virtual Control* FindControlAt(int x, int y);
  virtual void ForEach(const std::function<void(Control*)>& visit);

  virtual void DoEvent(TEventUI& event);
  virtual void DoPaint(cairo_t* cr);
  // Performs the control's action (a click); false when hidden or disabled.
  virtual bool Activate();
  void Invalidate();
  // Asks the window to lay the controls out again.
  void NeedParentUpdate();
  // Sends a notification to the window.
  void Notify(const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0);

  // The natural size used by layouts: fixed size, 0 = take what is given.
  virtual Size EstimateSize(Size available);

 protected:
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t* cr) {}
  virtual void PaintText(cairo_t* cr) {}
  virtual void PaintBorder(cairo_t* cr);
  const FontInfo& Font() const;

  WindowImplBase* manager_ = nullptr;
  Control* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  std::wstring toolTip_;
  Rect pos_;
  Rect padding_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouseEnabled_ = true;
  bool float_ = false;
  int fixedX_ = 0, fixedY_ = 0;
  int fixedWidth_ = 0, fixedHeight_ = 0;
  std::wstring anchorLabel_, anchorWords_;
  int anchorOccurrence_ = 0;
  std::vector<Rect> hitAreas_;
  Color bkColor_ = 0;
  std::wstring bkImage_;
  Color borderColor_ = 0;
  int borderSize_ = 0;
  int borderRound_ = 0;
  Color textColor_ = 0xFF000000u;
  Color disabledTextColor_ = 0xFFA7A6AAu;
  int font_ = -1;
};

// A plain container: each child fills it (less insets and the child's padding),
// anchored at the top left when it has a fixed size; floating children are
// placed by their floating position.
class Container : public Control {
 public:
  ~Container() override;
  std::wstring GetClass() const override { return L"Container"; }
  void* GetInterface(const std::wstring& name) override;

  bool Add(Control* control);
  bool AddAt(Control* control, int index);
  bool Remove(Control* control);  // deletes it
  void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(int index) const;
  int GetItemIndex(Control* control) const;
  void SetInset(const Rect& inset) { inset_ = inset; NeedParentUpdate(); }
  void SetChildPadding(int padding) { childPadding_ = padding; NeedParentUpdate(); }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetManager(WindowImplBase* manager, Control* parent) override;
  Control* FindControl(const std::wstring& name) override;
  Control* FindControlAt(int x, int y) override;
  void ForEach(const std::function<void(Control*)>& visit) override;
  void SetPos(const Rect& rect) override;
  void DoPaint(cairo_t* cr) override;

 protected:
  Rect ContentRect() const;
  void PlaceFloat(Control* child);
  std::vector<Control*> items_;
  Rect inset_;
  int childPadding_ = 0;
};

class VerticalLayout : public Container {
 public:
  std::wstring GetClass() const override { return L"VerticalLayout"; }
  void SetPos(const Rect& rect) override;
};

class HorizontalLayout : public Container {
 public:
  std::wstring GetClass() const override { return L"HorizontalLayout"; }
  void SetPos(const Rect& rect) override;
};

// Shows one child (page) at a time.
class TabLayout : public Container {
 public:
  std::wstring GetClass() const override { return L"TabLayout"; }
  void* GetInterface(const std::wstring& name) override;
  int GetCurSel() const { return curSel_; }
  // Selects page index and sends "tabselect" (wParam new, lParam old). False when
  // index is out of range.
  bool SelectItem(int index);
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetManager(WindowImplBase* manager, Control* parent) override;

 private:
  void ShowSelected();
  int curSel_ = 0;
};

// Text with the colour and line-break mark-up.
class Label : public Control {
 public:
  Label();
  std::wstring GetClass() const override { return L"Label"; }
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetTextStyle(unsigned style) { textStyle_ = style; Invalidate(); }
  unsigned GetTextStyle() const { return textStyle_; }
  void SetMultiLine(bool multiLine);
  void SetTextPadding(const Rect& padding) { textPadding_ = padding; Invalidate(); }
  const Rect& GetTextPadding() const { return textPadding_; }
  // Where the label draws its text (window coordinates), from the same text layout
  // as its painting: the rectangles of the characters [start, start + length) of the
  // text without mark-up, one per line they touch ...
  std::vector<Rect> GetTextRangeRects(std::size_t start, std::size_t length) const;
  // ... or of the given words (their occurrence-th appearance); empty when absent.
  std::vector<Rect> GetTextRects(const std::wstring& words, int occurrence = 0) const;
  // The lines the label breaks its text into, top to bottom.
  std::vector<std::wstring> GetTextLines() const;

 protected:
  void PaintText(cairo_t* cr) override;
  Rect TextRect() const;
  unsigned textStyle_;
  Rect textPadding_;
};

// A button with normal, hover, pushed and disabled images.
class Button : public Label {
 public:
  Button();
  std::wstring GetClass() const override { return L"Button"; }
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  bool Activate() override;
  void SetNormalImage(const std::wstring& d) { normalImage_ = d; Invalidate(); }
  void SetHotImage(const std::wstring& d) { hotImage_ = d; Invalidate(); }
  void SetPushedImage(const std::wstring& d) { pushedImage_ = d; Invalidate(); }
  void SetDisabledImage(const std::wstring& d) { disabledImage_ = d; Invalidate(); }
  void SetHotTextColor(Color c) { hotTextColor_ = c; }
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  std::wstring normalImage_, hotImage_, pushedImage_, disabledImage_;
  Color hotTextColor_ = 0;
  Color pushedTextColor_ = 0;
  bool hot_ = false;
  bool pushed_ = false;
};

// A check box or radio option: a button with a selected state.
class Option : public Button {
 public:
  std::wstring GetClass() const override { return L"Option"; }
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  bool IsSelected() const { return selected_; }
  // Changes the state; sends "selectchanged" when it changed and notify is true.
  void Selected(bool selected, bool notify = true);
  bool Activate() override;
  const std::wstring& GetGroup() const { return group_; }

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  std::wstring group_;
  std::wstring selectedImage_, selectedHotImage_;
  Color selectedTextColor_ = 0;
  bool selected_ = false;
};

// A one-line text field. On a display it is a real GTK entry placed over the
// control's rectangle; the control keeps the text either way.
class Edit : public Label {
 public:
  Edit();
  ~Edit() override;
  std::wstring GetClass() const override { return L"Edit"; }
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetText(const std::wstring& text) override;
  void SetVisible(bool visible = true) override;
  void SetEnabled(bool enabled = true) override;
  void SetPos(const Rect& rect) override;
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  int GetMaxChar() const { return maxChar_; }
  bool IsPassword() const { return password_; }
  Color GetNativeBkColor() const { return nativeBkColor_; }
  // The entry reports a typed text (sends "textchanged").
  void OnEntryChanged(const std::wstring& text);
  // The entry lost the focus (sends "killfocus").
  void OnEntryFocusOut();

 protected:
  void PaintText(cairo_t* cr) override;
  void PaintBorder(cairo_t* cr) override;
  int maxChar_ = 255;
  bool readOnly_ = false;
  bool password_ = false;
  Color nativeBkColor_ = 0xFFFFFFFFu;
};

// A horizontal bar from min to max (0 to 100 by default).
class Progress : public Label {
 public:
  std::wstring GetClass() const override { return L"Progress"; }
  void* GetInterface(const std::wstring& name) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  int GetValue() const { return value_; }
  void SetValue(int value);  // clamped to min..max
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetForeImage(const std::wstring& d) { foreImage_ = d; Invalidate(); }

 protected:
  void PaintStatusImage(cairo_t* cr) override;
  std::wstring foreImage_;
  Color foreColor_ = 0;
  int min_ = 0, max_ = 100, value_ = 0;
};

// Creates a built-in control by class name; none for an unknown name.
Control* CreateBuiltinControl(const std::wstring& className);

}  // namespace toolkit
