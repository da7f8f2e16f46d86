/*
 * Reads a layout file from the skin, parses it as XML and turns its elements into a tree of
 * controls. BuildLayout looks at the root: a Window root fills LayoutInfo from its attributes and
 * builds its children, while any other root is built as one control. buildChildren walks the
 * elements, handing Font, Default and Include to handleDirective and everything else to
 * buildControl, which creates the control, applies the class default and then the element's own
 * attributes, and recurses into containers. BuildContext carries the window, the info being
 * filled, the Default table and the include depth through the recursion, so a Default only affects
 * elements built after it.
 */
#include "toolkit/builder.h"

#include <map>

#include "toolkit/toolkit.h"
#include "toolkit/window.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/xml_document.h"

namespace toolkit {

namespace {

struct BuildContext {
  WindowImplBase* window = nullptr;
  LayoutInfo* info = nullptr;
  std::map<std::wstring, std::wstring> defaults;  // class -> attribute list
  int includeDepth = 0;
};

bool loadDocument(const std::wstring& path, utility::XmlDocument& doc, std::wstring& error) {
  std::string bytes;
  if (!ReadSkinFile(path, bytes)) {
    error = L"layout not found: " + path;
    return false;
  }
  // When the first byte is 0xEF the first three bytes are dropped as a UTF-8 byte order mark
  // before decoding.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF) bytes.erase(0, 3);  // BOM
  if (!doc.loadFromString(utility::utf8ToWide(bytes))) {
    error = L"layout " + path + L" is not well formed: " + doc.lastError();
    return false;
  }
  return true;
}

FontInfo readFont(const utility::XmlNode& node) {
  FontInfo font;
  if (node.hasAttribute(L"name")) font.name = node.getAttribute(L"name");
  if (node.hasAttribute(L"size")) font.size = std::wcstol(node.getAttribute(L"size").c_str(), nullptr, 10);
  font.bold = parseBool(node.getAttribute(L"bold"));
  font.underline = parseBool(node.getAttribute(L"underline"));
  font.italic = parseBool(node.getAttribute(L"italic"));
  return font;
}

// Built-in names are tried first, so neither the window's CreateControl nor the process-wide
// factory can replace a built-in class.
Control* createControl(const std::wstring& className, BuildContext& ctx) {
  if (Control* c = CreateBuiltinControl(className)) return c;
  if (ctx.window) {
    if (Control* c = ctx.window->CreateControl(className)) return c;
  }
  return CreateCustomControl(className);
}

void buildChildren(const utility::XmlNode& node, Container* parent, BuildContext& ctx, Control** firstRoot);

// Handles the non-control elements; true when node was one of them.
bool handleDirective(const utility::XmlNode& node, Container* parent, BuildContext& ctx, Control** firstRoot) {
  const std::wstring& tag = node.name();
  if (tag == L"Font") {
    FontInfo font = readFont(node);
    // A missing or non-numeric id reads as 0; fonts with the same id are all appended.
    int id = std::wcstol(node.getAttribute(L"id").c_str(), nullptr, 10);
    ctx.info->fonts.emplace_back(id, font);
    if (parseBool(node.getAttribute(L"default"))) {
      ctx.info->hasDefaultFont = true;
      ctx.info->defaultFont = font;
    }
    return true;
  }
  if (tag == L"Default") {
    // A later Default for the same class replaces the earlier one.
    ctx.defaults[node.getAttribute(L"name")] = node.getAttribute(L"value");
    return true;
  }
  if (tag == L"Include") {
    std::wstring source = node.getAttribute(L"source");
    utility::XmlDocument included;
    std::wstring error;
    // The depth is checked before it grows, so includes nest up to nine levels and a tenth is
    // skipped; a failed include is logged and skipped instead of being built as a control.
    if (ctx.includeDepth > 8 || !loadDocument(source, included, error)) {
      writeLog("toolkit::BuildLayout", __LINE__, L"include %s failed: %s", source.c_str(), error.c_str());
      return true;
    }
    ++ctx.includeDepth;
    // The included document's root only wraps what it contributes.
    buildChildren(*included.root(), parent, ctx, firstRoot);
    --ctx.includeDepth;
    return true;
  }
  return false;
}

Control* buildControl(const utility::XmlNode& node, BuildContext& ctx) {
  Control* control = createControl(node.name(), ctx);
  if (control == nullptr) {
    writeLog("toolkit::BuildLayout", __LINE__, L"unknown control class %s", node.name().c_str());
    return nullptr;
  }
  auto def = ctx.defaults.find(node.name());
  // The class default goes first, so the element's own attributes override it.
  if (def != ctx.defaults.end()) control->ApplyAttributeList(def->second);
  for (const auto& [name, value] : node.attributes()) control->SetAttribute(name, value);
  if (auto* container = dynamic_cast<Container*>(control)) {
    // Children of a container get no root slot: they always have the container as parent.
    buildChildren(node, container, ctx, nullptr);
  }
  return control;
}

void buildChildren(const utility::XmlNode& node, Container* parent, BuildContext& ctx, Control** firstRoot) {
  for (int i = 0; i < node.childCount(); ++i) {
    const utility::XmlNode& child = *node.child(i);
    if (handleDirective(child, parent, ctx, firstRoot)) continue;
    Control* control = buildControl(child, ctx);
    if (control == nullptr) continue;
    if (parent != nullptr) {
      parent->Add(control);
    } else if (firstRoot != nullptr && *firstRoot == nullptr) {
      *firstRoot = control;
    } else {
      delete control;  // a window has one root control
    }
  }
}

}  // namespace

Control* BuildLayout(const std::wstring& path, WindowImplBase* window, LayoutInfo& info) {
  utility::XmlDocument doc;
  if (!loadDocument(path, doc, info.error)) return nullptr;
  const utility::XmlNode* root = doc.root();
  BuildContext ctx;
  ctx.window = window;
  ctx.info = &info;
  // A root other than Window is built as the whole result, with no window attributes read.
  if (root->name() != L"Window") {
    Control* control = buildControl(*root, ctx);
    if (control == nullptr) info.error = L"layout " + path + L" has no control";
    return control;
  }
  info.size = parseSize(root->getAttribute(L"size"));
  info.caption = parseRect(root->getAttribute(L"caption"));
  info.shadowMargin = parseRect(root->getAttribute(L"shadow"));
  info.shadowOnly = parseBool(root->getAttribute(L"shadowonly"));
  Control* top = nullptr;
  buildChildren(*root, nullptr, ctx, &top);
  if (top == nullptr) info.error = L"layout " + path + L" has no control";
  return top;
}

}  // namespace toolkit
