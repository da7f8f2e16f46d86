// A small non-validating XML reader over a wide-string document.
//
// setDoc() makes one pass over the text and keeps only element positions; names,
// attributes and text are extracted when asked. The first parse error is kept in
// words. A cursor (parent, current) walks the elements.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace utility {

class XmlMarkup {
 public:
  // Node kinds of the tokenizer.
  enum NodeKind {
    kNodeEndTag = 0,
    kNodeElement = 1,
    kNodeText = 2,
    kNodeWhitespace = 4,
    kNodeCData = 8,
    kNodeProcessingInstruction = 16,
    kNodeComment = 32,
    kNodeDocType = 64,
    kNodeMalformed = -1,
    kNodeEnd = -2,
  };

  // Element record flags.
  enum ElementFlags {
    kFlagEmptyElement = 1,
    kFlagNotEnded = 2,
    kFlagFirstErrorBelow = 4,  // the document's first error lies inside this element
    kFlagDocumentError = 8,  // record 0 only
  };

  struct Element {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t startTagLength = 0;
    unsigned flags = 0;
    int parent = 0;
    int firstChild = 0;
    int nextSibling = 0;
    int prevSibling = 0;  // of a first child: the last child
  };

  // One node read by the tokenizer.
  struct Token {
    int kind = kNodeEnd;
    std::size_t start = 0;
    std::size_t end = 0;  // one past the node
    bool emptyElement = false;
    std::wstring error;
  };

  XmlMarkup() = default;

  bool setDoc(const std::wstring& text);
  bool isWellFormed() const;
  std::wstring getError() const { return error_; }

  bool findElem(const std::wstring& name = std::wstring());
  bool intoElem();
  bool outOfElem();
  void resetPos() { parent_ = 0; current_ = 0; }

  std::wstring getTagName() const;
  std::wstring getAttribName(int n) const;
  std::wstring getAttrib(const std::wstring& name) const;
  // Every attribute of the current element in document order (name, decoded value),
  // read in one pass; a repeated name appears as often as it is written.
  std::vector<std::pair<std::wstring, std::wstring>> getAttribs() const;
  std::wstring getData() const;

  // Reads one node at pos (exposed for tests of the tokenizer).
  static Token readNode(const std::wstring& text, std::size_t pos);
  // Decodes the five predefined entities and numeric references.
  static std::wstring decodeEntities(const std::wstring& text, std::size_t from, std::size_t to);

  // Index access for tests.
  int elementCount() const { return static_cast<int>(count_); }
  const Element& element(int index) const { return record(index); }
  // The work of the last setDoc on the index: nodes read, open elements compared and
  // element records linked or moved (for tests of the parser's cost).
  std::size_t indexSteps() const { return steps_; }

 private:
  static constexpr std::size_t kBlockSize = 65536;

  Element& record(int index);
  const Element& record(int index) const;
  int newRecord();
  void clearIndex(std::size_t expected);
  void recordError(const std::wstring& message);
  void appendChild(int parent, int child);
  void closeNotEnded(int index);
  void linkTree();
  std::wstring tagNameAt(std::size_t start) const;
  std::wstring elementData(int index) const;

  struct Attribute {
    std::size_t nameStart, nameEnd;
    std::size_t valueStart, valueEnd;
  };
  std::vector<Attribute> scanAttributes(int index) const;

  std::wstring text_;
  std::wstring error_;
  bool errorRecorded_ = false;
  // Records never move once built: the first block is sized for the document,
  // later blocks hold kBlockSize records each.
  std::vector<std::unique_ptr<Element[]>> blocks_;
  std::size_t firstBlockSize_ = 0;
  std::size_t count_ = 0;
  int parent_ = 0;
  int current_ = 0;
  int openTop_ = 0;  // while parsing: the element the next error lies below
  std::size_t steps_ = 0;
};

}  // namespace utility
