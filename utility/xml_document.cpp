#include "utility/xml_document.h"

#include "utility/xml_markup.h"

namespace utility {

namespace {

// The tree is built and freed recursively: a deeper document is refused rather than
// running the thread out of stack.
constexpr int kMaxDepth = 1000;

// One pass over the start tag; emplace keeps the first value of a repeated name.
void readAttributes(XmlMarkup& markup, std::map<std::wstring, std::wstring>& attributes) {
  for (auto& [name, value] : markup.getAttribs()) attributes.emplace(std::move(name), std::move(value));
}

}  // namespace

const XmlNode* XmlNode::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[index].get();
}

std::wstring XmlNode::getAttribute(const std::wstring& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::wstring() : it->second;
}

bool XmlDocument::loadFromString(const std::wstring& text) {
  XmlMarkup markup;
  bool wellFormed = markup.setDoc(text);
  lastError_ = markup.getError();
  if (!wellFormed || !markup.findElem()) return false;

  struct Builder {
    static bool children(XmlMarkup& m, XmlNode& parent, int depth) {
      if (depth > kMaxDepth) return false;
      m.intoElem();
      while (m.findElem()) {
        auto node = std::make_unique<XmlNode>();
        node->name_ = m.getTagName();
        readAttributes(m, node->attributes_);
        node->text_ = m.getData();
        bool built = children(m, *node, depth + 1);
        parent.children_.push_back(std::move(node));
        if (!built) return false;
      }
      m.outOfElem();
      return true;
    }
  };
  auto root = std::make_unique<XmlNode>();
  root->name_ = markup.getTagName();
  readAttributes(markup, root->attributes_);
  if (!Builder::children(markup, *root, 1)) {
    lastError_ = L"elements nested deeper than " + std::to_wstring(kMaxDepth) + L" levels";
    return false;
  }
  root_ = std::move(root);
  return true;
}

}  // namespace utility
