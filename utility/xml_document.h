// A small read-only XML tree built once from XmlMarkup.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace utility {

class XmlNode {
 public:
  const std::wstring& name() const { return name_; }
  const std::wstring& text() const { return text_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  // None when index is negative or too large.
  const XmlNode* child(int index) const;
  // Empty when the attribute is missing.
  std::wstring getAttribute(const std::wstring& name) const;
  bool hasAttribute(const std::wstring& name) const { return attributes_.count(name) != 0; }
  const std::map<std::wstring, std::wstring>& attributes() const { return attributes_; }

 private:
  friend class XmlDocument;
  std::wstring name_;
  std::wstring text_;
  std::map<std::wstring, std::wstring> attributes_;  // a repeated name keeps its first value
  std::vector<std::unique_ptr<XmlNode>> children_;
};

class XmlDocument {
 public:
  // Parses text; builds the tree only when it is well formed (else the document
  // keeps what it had). The parse error, if any, is left in lastError().
  bool loadFromString(const std::wstring& text);
  const XmlNode* root() const { return root_.get(); }
  const std::wstring& lastError() const { return lastError_; }

 private:
  std::unique_ptr<XmlNode> root_;
  std::wstring lastError_;
};

}  // namespace utility
