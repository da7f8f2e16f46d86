// The installer's message boxes: small skinned windows owned by the main window,
// modeless, that report the user's answer through the actions given when they are
// created. A text that is already shown in an open box is not shown twice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/window.h"

namespace msg {

using toolkit::HWND;
using Action = std::function<void()>;

// Ends the message loop as PostQuitMessage(0) does. Counted for tests.
void postQuitMessage();
int quitRequestCountForTest();

struct ButtonDesc {
  std::wstring text;
  Action action;
  int primary = 1;  // non-zero: the "sure" style

  ButtonDesc();  // the text of key "confirm", no action, primary
  ButtonDesc(std::wstring text, Action action, int primary)
      : text(std::move(text)), action(std::move(action)), primary(primary) {}
};

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void setIcon(const std::wstring& path) = 0;
  virtual void setTitle(const std::wstring& text) = 0;
  virtual void setContent(const std::wstring& text) = 0;
  virtual void setContent(const std::wstring& text, int lines) = 0;
  virtual void setCloseAction(Action action) = 0;
  virtual void addButton(const ButtonDesc& button) = 0;
  virtual void addRemoteButton(const ButtonDesc& button) = 0;
  virtual void enableNoMorePrompt(std::function<void(bool)> report) = 0;
  virtual void setLink(int x, int y, int width, int height, Action action) = 0;
};

// A box button: holds its descriptor and answers the interface query "Selection".
class CSelectionUI : public toolkit::Button {
 public:
  explicit CSelectionUI(const ButtonDesc& desc);
  std::wstring GetClass() const override { return L"SelectionUI"; }
  void* GetInterface(const std::wstring& name) override;
  const ButtonDesc& descriptor() const { return desc_; }

 private:
  ButtonDesc desc_;
};

class CSelectionUIRemote : public CSelectionUI {
 public:
  using CSelectionUI::CSelectionUI;
  std::wstring GetClass() const override { return L"SelectionUIRemote"; }
};

class MessageBoxWindow : public toolkit::WindowImplBase, public IMessageBox {
 public:
  static constexpr const wchar_t* kClassName = L"MessageBoxWindow";
  static constexpr const wchar_t* kNoIconLayout = L"common/xml_messagebox_noicon.xml";
  static constexpr const wchar_t* kExLayout = L"common/xml_messageboxex.xml";
  static constexpr int kLabelWidth = 340;
  static constexpr int kRootHeight = 184;
  static constexpr int kLineHeight = 20;

  MessageBoxWindow(HWND owner, std::wstring layout, std::wstring registryText);
  ~MessageBoxWindow() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return layout_; }
  void InitWindow() override;
  void Notify(toolkit::TNotifyUI& msg) override;
  toolkit::LRESULT OnDestroy(toolkit::UINT, toolkit::WPARAM, toolkit::LPARAM, toolkit::BOOL& handled) override;
  void OnFinalMessage(HWND) override;

  // IMessageBox
  void setIcon(const std::wstring& path) override;
  void setTitle(const std::wstring& text) override;
  void setContent(const std::wstring& text) override;
  void setContent(const std::wstring& text, int lines) override;
  void setCloseAction(Action action) override { closeAction_ = std::move(action); }
  void addButton(const ButtonDesc& button) override;
  void addRemoteButton(const ButtonDesc& button) override;
  void enableNoMorePrompt(std::function<void(bool)> report) override;
  void setLink(int x, int y, int width, int height, Action action) override;

  const std::wstring& content() const { return content_; }

 private:
  void insertButton(CSelectionUI* button);
  void reportNoMorePrompt();
  void enableOwner();
  void applyContentLabel(const std::wstring& text);
  void resizeHeight(int height);

  HWND ownerWindow_;
  std::wstring layout_;
  std::wstring registryText_;  // the text that holds this box's place in the registry
  std::wstring content_;
  Action closeAction_;
  Action linkAction_;
  bool noMorePrompt_ = false;
  std::function<void(bool)> noMorePromptReport_;
  std::shared_ptr<bool> alive_;  // false once the object is gone (an action may end it)
};

// The creation functions. Each returns without waiting for the user; a box whose
// text is already open is not created (the result is then none).
IMessageBox* showNoticeBox(HWND owner, const std::wstring& title, const std::wstring& text,
                           const ButtonDesc& button = ButtonDesc());
IMessageBox* showNoticeBox2(HWND owner, const std::wstring& title, const std::wstring& text,
                            const ButtonDesc& button = ButtonDesc());
// Its close button ends the program.
IMessageBox* showActionBox(HWND owner, const std::wstring& title, const std::wstring& text,
                           const ButtonDesc& button);
// Its close button ends the program.
IMessageBox* showChoiceBox(HWND owner, const std::wstring& title, const std::wstring& text,
                           const ButtonDesc& first, const ButtonDesc& second);
IMessageBox* showChoiceBox2(HWND owner, const std::wstring& title, const std::wstring& text,
                            const ButtonDesc& first, const ButtonDesc& second, Action closeAction);
IMessageBox* showConfirmBox(HWND owner, const std::wstring& title, const std::wstring& text,
                            const ButtonDesc& first, const ButtonDesc& second);
IMessageBox* showAdviceBox(HWND owner, const std::wstring& title, const std::wstring& text,
                           const ButtonDesc& first, const ButtonDesc& second, Action closeAction);
IMessageBox* showWideBox(HWND owner, const std::wstring& title, const std::wstring& text,
                         const ButtonDesc& button);

// Icon of a kind: 0, 1, 2 the notice picture, 3 the success picture, else none.
std::wstring iconPath(int kind);

// The open-box registry (UI thread).
bool isBoxOpen(const std::wstring& text);
std::size_t openBoxCount();

}  // namespace msg
