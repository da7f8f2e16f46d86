/*
 * A non-validating XML scanner. readNode cuts the text into tokens: start and end tags, text,
 * whitespace, comments, CDATA, doctype, processing instructions, and malformed runs that carry
 * their error and a place to resume. setDoc reads the tokens once with a stack of open elements,
 * writing one record per element that holds offsets into the kept text. linkTree then joins the
 * records into first-child and sibling lists under record 0, the document. A cursor of parent_ and
 * current_ moves with findElem, intoElem and outOfElem. Names, attributes and data are scanned
 * again from the text on each call, with entities decoded.
 */
#include "utility/xml_markup.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>

namespace utility {

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// Tag names end at whitespace or one of < > = \ / ? !
bool endsName(wchar_t c) {
  return isBlank(c) || c == L'<' || c == L'>' || c == L'=' || c == L'\\' || c == L'/' ||
         c == L'?' || c == L'!';
}

// Every character after the backtick counts, so all lowercase letters and every non-ASCII
// character, besides uppercase letters, underscore and colon. Digits and other punctuation make
// readMarkup report an incorrect tag name character.
bool startsElementName(wchar_t c) {
  return c > 96 || (c >= L'A' && c <= L'Z') || c == L'_' || c == L':';
}

// The name is cut so that the message fits: swprintf leaves the buffer unterminated
// when the text is too long for it.
std::wstring format(const wchar_t* fmt, const std::wstring& a, std::size_t offset) {
  wchar_t buffer[512];
  std::wstring name = a.substr(0, 256);
  int n = std::swprintf(buffer, 512, fmt, name.c_str(), static_cast<int>(offset));
  // If formatting fails, the message is the bare format string.
  return n < 0 ? std::wstring(fmt) : std::wstring(buffer, static_cast<std::size_t>(n));
}

// The token's end is where scanning resumes, so a malformed run is skipped rather than stopping
// the parse.
XmlMarkup::Token malformed(std::size_t start, std::size_t end, std::wstring error) {
  XmlMarkup::Token t;
  t.kind = XmlMarkup::kNodeMalformed;
  t.start = start;
  t.end = end;
  t.error = std::move(error);
  return t;
}

XmlMarkup::Token unterminated(const std::wstring& text, std::size_t start, const wchar_t* what) {
  // The token runs to the end of the text, so scanning stops there; the message gives the offset
  // where the construct began.
  return malformed(start, text.size(), format(L"%ls at offset %d unterminated", what, start));
}

// An "Incorrect ..." error: scanning resumes after the next ">".
XmlMarkup::Token incorrect(const std::wstring& text, std::size_t start, const wchar_t* what) {
  std::size_t close = text.find(L'>', start);
  std::size_t end = close == std::wstring::npos ? text.size() : close + 1;
  return malformed(start, end, format(L"Incorrect %ls at offset %d", what, start));
}

XmlMarkup::Token node(int kind, std::size_t start, std::size_t end) {
  XmlMarkup::Token t;
  t.kind = kind;
  t.start = start;
  t.end = end;
  return t;
}

// A node that ends at a fixed terminator ("?>", "-->", "]]>").
XmlMarkup::Token untilTerminator(const std::wstring& text, std::size_t start, std::size_t from,
                                 const wchar_t* terminator, int kind, const wchar_t* what) {
  // The search starts at from, after the opener. So "<!-->" does not end itself: the "--" of its
  // opener is not taken as part of "-->", and it is reported unterminated.
  std::size_t found = text.find(terminator, from);
  if (found == std::wstring::npos) return unterminated(text, start, what);
  return node(kind, start, found + std::wcslen(terminator));
}

// Quoted values are jumped over whole, so a ">" inside quotes does not end the tag: in <a b="x>y">
// the tag ends at the second ">". A quote with no closing partner stops the scan and the tag is
// reported unterminated.
XmlMarkup::Token readStartTag(const std::wstring& text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t i = start + 1;
  while (i < n && !endsName(text[i])) ++i;
  // A "/" makes the element empty only right after the name, a blank or a closing quote.
  bool slashMayClose = true;
  while (i < n) {
    wchar_t c = text[i];
    if (isBlank(c)) {
      slashMayClose = true;
      ++i;
    } else if (c == L'"' || c == L'\'') {
      std::size_t close = text.find(c, i + 1);
      if (close == std::wstring::npos) break;
      i = close + 1;
      slashMayClose = true;
    } else if (c == L'>') {
      return node(XmlMarkup::kNodeElement, start, i + 1);
    } else if (c == L'/' && slashMayClose && i + 1 < n && text[i + 1] == L'>') {
      XmlMarkup::Token t = node(XmlMarkup::kNodeElement, start, i + 2);
      t.emptyElement = true;
      return t;
    } else if (c == L'=') {
      ++i;
      while (i < n && isBlank(text[i])) ++i;
      slashMayClose = false;
      if (i < n && text[i] != L'"' && text[i] != L'\'') {
        while (i < n && !isBlank(text[i]) && text[i] != L'>') ++i;  // unquoted value
      }
    } else {
      // A bare word (attribute name); a "/" inside it belongs to the word.
      while (i < n && !isBlank(text[i]) && text[i] != L'=' && text[i] != L'>') ++i;
      slashMayClose = false;
    }
  }
  // Reached when the text ends, or a quote is never closed, before the tag's ">".
  return unterminated(text, start, L"Element tag");
}

// Skips a quoted literal at i (text[i] is the quote); npos when unterminated.
std::size_t skipQuoted(const std::wstring& text, std::size_t i) {
  std::size_t close = text.find(text[i], i + 1);
  return close == std::wstring::npos ? std::wstring::npos : close + 1;
}

// Scanning starts after "<!"; any "<!D" comes here without the rest of the keyword being checked.
// Quoted literals and inner <!E..., <!A... and <!N... declarations are skipped to their own ">",
// and the first ">" outside them ends the doctype. In <!DOCTYPE a [<!ENTITY x "y">]>, the ">"
// after "y" closes the ENTITY and the last one closes the doctype.
XmlMarkup::Token readDocType(const std::wstring& text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t i = start + 2;
  while (i < n) {
    wchar_t c = text[i];
    if (c == L'"' || c == L'\'') {
      i = skipQuoted(text, i);
      if (i == std::wstring::npos) break;
    } else if (c == L'<' && i + 2 < n && text[i + 1] == L'!' &&
               (text[i + 2] == L'E' || text[i + 2] == L'A' || text[i + 2] == L'N')) {
      // A markup declaration inside the document type: skip to its ">".
      i += 3;
      while (i < n && text[i] != L'>') {
        if (text[i] == L'"' || text[i] == L'\'') {
          i = skipQuoted(text, i);
          if (i == std::wstring::npos) return unterminated(text, start, L"Doctype");
        } else {
          ++i;
        }
      }
      if (i >= n) break;
      ++i;
    } else if (c == L'>') {
      return node(XmlMarkup::kNodeDocType, start, i + 1);
    } else {
      ++i;
    }
  }
  return unterminated(text, start, L"Doctype");
}

XmlMarkup::Token readMarkup(const std::wstring& text, std::size_t start) {
  const std::size_t n = text.size();
  // A "<" as the last character cannot start anything.
  if (start + 1 >= n) return unterminated(text, start, L"tag");
  wchar_t c = text[start + 1];
  if (startsElementName(c)) return readStartTag(text, start);
  if (c == L'/') {
    std::size_t close = text.find(L'>', start + 2);
    if (close == std::wstring::npos) return unterminated(text, start, L"Element end tag");
    return node(XmlMarkup::kNodeEndTag, start, close + 1);
  }
  if (c == L'?') {
    return untilTerminator(text, start, start + 2, L"?>", XmlMarkup::kNodeProcessingInstruction,
                           L"Processing instruction");
  }
  // For example "<1" or "< " is skipped up to its next ">".
  if (c != L'!') return incorrect(text, start, L"tag name character");
  if (start + 2 >= n) return unterminated(text, start, L"tag");
  wchar_t d = text[start + 2];
  if (d == L'-') {
    if (start + 3 >= n) return unterminated(text, start, L"tag");
    if (text[start + 3] != L'-') return incorrect(text, start, L"comment tag");
    return untilTerminator(text, start, start + 4, L"-->", XmlMarkup::kNodeComment, L"Comment");
  }
  if (d == L'[') {
    if (start + 3 >= n) return unterminated(text, start, L"tag");
    // Only the whole opener starts a section: its content begins after it and the
    // terminator is looked for from there.
    static const wchar_t kOpener[] = L"<![CDATA[";
    constexpr std::size_t kOpenerLength = sizeof kOpener / sizeof kOpener[0] - 1;
    // Characters 3 to 8 are matched against the opener. Text that ends partway, as "<![CDA", is
    // unterminated; a wrong character, as "<![X", is an incorrect tag.
    for (std::size_t k = 3; k < kOpenerLength; ++k) {
      if (start + k >= n) return unterminated(text, start, L"CDATA Section");
      if (text[start + k] != kOpener[k]) return incorrect(text, start, L"tag");
    }
    return untilTerminator(text, start, start + kOpenerLength, L"]]>", XmlMarkup::kNodeCData,
                           L"CDATA Section");
  }
  if (d == L'D') return readDocType(text, start);
  return incorrect(text, start, L"! tag");
}

bool parseNumericReference(const std::wstring& text, std::size_t amp, std::size_t to,
                           wchar_t& value, std::size_t& after) {
  // At most 7 characters between "&" and ";": the ";" is looked for that far only, so
  // that a run of "&#" costs no more than its length.
  const std::size_t limit = std::min(to, amp + 9);
  // If no ";" is found within the limit, the reference is left as written.
  std::size_t semicolon = amp + 2;
  while (semicolon < limit && text[semicolon] != L';') ++semicolon;
  if (semicolon >= limit) return false;
  std::size_t i = amp + 2;
  // Only a lowercase "x" selects hex, so "&#X41;" fails and stays literal. "&#x41;" reads as 0x41.
  bool hex = i < semicolon && (text[i] == L'x');
  if (hex) ++i;
  // "&#;" and "&#x;" have no digits and fail.
  if (i >= semicolon) return false;
  unsigned long code = 0;
  for (; i < semicolon; ++i) {
    wchar_t c = text[i];
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (hex && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (hex && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return false;
    // At most 6 digits fit within the limit, so code stays well below the range of unsigned long.
    code = code * (hex ? 16 : 10) + digit;
  }
  // Only the low 16 bits are kept. For example "&#65;" gives 'A'.
  value = static_cast<wchar_t>(code & 0xFFFF);
  after = semicolon + 1;
  return true;
}

}  // namespace

// A run of blanks that reaches the end or a "<" is whitespace. Otherwise the text token begins at
// pos with the leading blanks and runs to the next "<" or the end.
XmlMarkup::Token XmlMarkup::readNode(const std::wstring& text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return node(kNodeEnd, n, n);
  if (text[pos] == L'<') return readMarkup(text, pos);
  std::size_t i = pos;
  while (i < n && isBlank(text[i])) ++i;
  if (i >= n || text[i] == L'<') return node(kNodeWhitespace, pos, i);
  std::size_t next = text.find(L'<', i);
  return node(kNodeText, pos, next == std::wstring::npos ? n : next);
}

// Handles the five named entities and numeric references. Anything else starting with "&" is
// copied as written, so "a&lt;b&foo;" becomes "a<b&foo;". to is clamped to the text size.
std::wstring XmlMarkup::decodeEntities(const std::wstring& text, std::size_t from, std::size_t to) {
  static const struct {
    const wchar_t* name;
    wchar_t value;
  } kEntities[] = {{L"&lt;", L'<'}, {L"&amp;", L'&'}, {L"&gt;", L'>'},
                   {L"&apos;", L'\''}, {L"&quot;", L'"'}};
  std::wstring out;
  to = std::min(to, text.size());
  if (from >= to) return out;
  out.reserve(to - from);
  std::size_t i = from;
  while (i < to) {
    wchar_t c = text[i];
    if (c != L'&') {
      out += c;
      ++i;
      continue;
    }
    bool decoded = false;
    if (i + 1 < to && text[i + 1] == L'#') {
      wchar_t value;
      std::size_t after;
      if (parseNumericReference(text, i, to, value, after)) {
        out += value;
        i = after;
        decoded = true;
      }
    } else {
      for (const auto& e : kEntities) {
        std::size_t len = std::wcslen(e.name);
        if (i + len <= to && text.compare(i, len, e.name) == 0) {
          out += e.value;
          i += len;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out += c;
      ++i;
    }
  }
  return out;
}

// ---- element index ----

XmlMarkup::Element& XmlMarkup::record(int index) {
  // Block 0 holds firstBlockSize_ records and each later block holds kBlockSize. Records never
  // move when blocks are added, so a reference to one stays valid while newRecord grows the index.
  // index is not checked against count_.
  std::size_t i = static_cast<std::size_t>(index);
  if (i < firstBlockSize_) return blocks_[0][i];
  i -= firstBlockSize_;
  return blocks_[1 + i / kBlockSize][i % kBlockSize];
}

const XmlMarkup::Element& XmlMarkup::record(int index) const {
  return const_cast<XmlMarkup*>(this)->record(index);
}

int XmlMarkup::newRecord() {
  // Capacity is the first block plus each later full block; only when count_ reaches it is another
  // block of kBlockSize added.
  std::size_t capacity = firstBlockSize_ + (blocks_.size() - 1) * kBlockSize;
  if (count_ == capacity) blocks_.push_back(std::make_unique<Element[]>(kBlockSize));
  int index = static_cast<int>(count_++);
  record(index) = Element();
  return index;
}

void XmlMarkup::clearIndex(std::size_t expected) {
  blocks_.clear();
  // setDoc passes text size / 64 + 8, so a 6400-character text asks for 108 records, capped at
  // kBlockSize.
  firstBlockSize_ = expected < kBlockSize ? expected : kBlockSize;
  blocks_.push_back(std::make_unique<Element[]>(firstBlockSize_));
  count_ = 0;
  newRecord();  // record 0: the document
  parent_ = 0;
  current_ = 0;
}

void XmlMarkup::recordError(const std::wstring& message) {
  // The document flag is set on every error, but only the first message is kept. Later callers
  // pass an empty string once errorRecorded_ is set. The element open at the first error is
  // flagged through openTop_.
  record(0).flags |= kFlagDocumentError;
  if (errorRecorded_) return;
  errorRecorded_ = true;
  error_ = message;
  if (openTop_ != 0) record(openTop_).flags |= kFlagFirstErrorBelow;
}

void XmlMarkup::appendChild(int parent, int child) {
  ++steps_;
  Element& p = record(parent);
  Element& c = record(child);
  c.parent = parent;
  c.nextSibling = 0;
  // The first child's prevSibling points at the last child, so appending needs no walk. With
  // children A then B: A.prevSibling is B, A.nextSibling is B and B.prevSibling is A.
  if (p.firstChild == 0) {
    p.firstChild = child;
    c.prevSibling = child;
    return;
  }
  Element& first = record(p.firstChild);
  int last = first.prevSibling;
  record(last).nextSibling = child;
  c.prevSibling = last;
  first.prevSibling = child;
}

// Closes an element that has no end tag. Its children become its following siblings
// when the tree is linked at the end of setDoc.
void XmlMarkup::closeNotEnded(int index) {
  Element& e = record(index);
  // The element is cut back to its start tag, so elementData returns nothing for it.
  e.length = e.startTagLength;
  e.flags |= kFlagNotEnded;
  recordError(errorRecorded_ ? std::wstring()
                             : format(L"Element '%ls' at offset %d not ended", tagNameAt(e.start), e.start));
}

// Every record holds the element that was open above it when it started (its parent
// in the text). An element that was never ended hands its children to its own parent,
// so a record's parent is the nearest element above it that was ended. Records are in
// document order, so that parent is settled before the record is reached, and
// appending in document order puts the handed-up children right after the unended
// element, in their order: one pass, constant work per element.
void XmlMarkup::linkTree() {
  for (std::size_t i = 1; i < count_; ++i) {
    int index = static_cast<int>(i);
    int above = record(index).parent;
    // For example, in <a><b><c/></a>, b is not ended, so c's parent becomes a and a's children are
    // b then c. Because above was linked earlier, its parent field already holds its own settled
    // parent.
    int parent = above != 0 && (record(above).flags & kFlagNotEnded) ? record(above).parent : above;
    appendChild(parent, index);
  }
}

std::wstring XmlMarkup::tagNameAt(std::size_t start) const {
  std::size_t i = start + 1;
  // Works for end tags too: the "/" is skipped so "</x>" gives "x".
  if (i < text_.size() && text_[i] == L'/') ++i;
  std::size_t end = i;
  while (end < text_.size() && !endsName(text_[end])) ++end;
  return text_.substr(i, end - i);
}

bool XmlMarkup::setDoc(const std::wstring& text) {
  text_ = text;
  error_.clear();
  errorRecorded_ = false;
  steps_ = 0;
  // A new document replaces the whole index and resets the cursor to the document.
  clearIndex(text_.size() / 64 + 8);
  if (text_.empty()) {
    record(0).flags |= kFlagDocumentError;
    error_ = L"Empty document";
    return false;
  }

  // The open elements, and for each name the places in `open` of the open elements of
  // that name (the last is the innermost), so that an end tag finds its start tag
  // without searching the stack.
  std::vector<int> open{0};
  std::unordered_map<std::wstring, std::vector<std::size_t>> openByName;
  // openPlaces runs parallel to open. Entry k points at the list in openByName that holds element
  // k's place, so pop removes both together. Entry 0, for the document, is never popped.
  std::vector<std::vector<std::size_t>*> openPlaces{nullptr};
  auto pop = [&] {
    openPlaces.back()->pop_back();
    openPlaces.pop_back();
    open.pop_back();
  };
  std::size_t pos = 0;
  for (;;) {
    // Set before each token so that recordError flags the innermost element open when the first
    // error is found.
    openTop_ = open.back();
    Token t = readNode(text_, pos);
    ++steps_;
    if (t.kind == kNodeEnd) break;
    pos = t.end;
    if (t.kind == kNodeElement) {
      int index = newRecord();
      Element& e = record(index);
      e.start = t.start;
      e.startTagLength = t.end - t.start;
      e.length = e.startTagLength;
      e.parent = open.back();
      // An empty element never enters the stack and needs no end tag.
      if (t.emptyElement) {
        e.flags |= kFlagEmptyElement;
      } else {
        std::vector<std::size_t>& places = openByName[tagNameAt(t.start)];
        // The place is the element's index in open once it is pushed.
        places.push_back(open.size());
        openPlaces.push_back(&places);
        open.push_back(index);
      }
    } else if (t.kind == kNodeEndTag) {
      std::wstring name = tagNameAt(t.start);
      auto found = openByName.find(name);
      // An end tag with no open element of its name is an error and is otherwise ignored.
      if (found == openByName.end() || found->second.empty()) {
        recordError(errorRecorded_ ? std::wstring()
                                   : format(L"No start tag for end tag '%ls' at offset %d", name, t.start));
        continue;
      }
      const std::size_t depth = found->second.back();
      // Elements opened inside the matched one are closed as not ended. In <a><b></a>, open is
      // [document, a, b] and a's place is 1, so b is closed and a then matches.
      while (open.size() > depth + 1) {
        ++steps_;
        int top = open.back();
        openTop_ = open[open.size() - 2];
        if (!errorRecorded_) {
          wchar_t buffer[640];
          int n = std::swprintf(buffer, 640, L"End tag '%ls' at offset %d does not match start tag '%ls' at offset %d",
                                name.substr(0, 256).c_str(), static_cast<int>(t.start + 1),
                                tagNameAt(record(top).start).substr(0, 256).c_str(),
                                static_cast<int>(record(top).start));
          recordError(n < 0 ? std::wstring(L"End tag does not match start tag") : std::wstring(buffer, n));
        }
        closeNotEnded(top);
        pop();
      }
      Element& matched = record(open.back());
      // The matched element's length now runs through its end tag.
      matched.length = t.end - matched.start;
      pop();
    } else if (t.kind == kNodeMalformed) {
      recordError(t.error);
    }
  }
  // Elements still open at the end of the text are closed as not ended, innermost first.
  while (open.size() > 1) {
    ++steps_;
    openTop_ = open[open.size() - 2];
    closeNotEnded(open.back());
    pop();
  }
  openTop_ = 0;
  linkTree();

  int root = record(0).firstChild;
  // A well-formed document needs exactly one top-level element.
  if (root == 0) {
    record(0).flags |= kFlagDocumentError;
    error_ = L"No root element";
  } else if (record(root).nextSibling != 0) {
    record(0).flags |= kFlagDocumentError;
    error_ = L"Root element has sibling";
  }
  return isWellFormed();
}

bool XmlMarkup::isWellFormed() const {
  // count_ is 0 only before any setDoc.
  if (count_ == 0) return false;
  const Element& doc = record(0);
  if (doc.flags & kFlagDocumentError) return false;
  return doc.firstChild != 0 && record(doc.firstChild).nextSibling == 0;
}

// ---- cursor ----

bool XmlMarkup::findElem(const std::wstring& name) {
  if (count_ == 0) return false;
  // With no current element, the search starts at the parent's first child; otherwise it starts
  // after the current one. An empty name matches any element. On a miss, current_ is unchanged.
  int candidate = current_ != 0 ? record(current_).nextSibling : record(parent_).firstChild;
  for (; candidate != 0; candidate = record(candidate).nextSibling) {
    if (name.empty() || tagNameAt(record(candidate).start) == name) {
      current_ = candidate;
      return true;
    }
  }
  return false;
}

// After this, findElem searches the former current element's children.
bool XmlMarkup::intoElem() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = 0;
  return true;
}

bool XmlMarkup::outOfElem() {
  if (parent_ == 0) return false;
  // The element just left becomes current again, so the next findElem continues with its following
  // sibling.
  current_ = parent_;
  parent_ = record(parent_).parent;
  return true;
}

std::wstring XmlMarkup::getTagName() const {
  if (current_ == 0) return std::wstring();
  return tagNameAt(record(current_).start);
}

std::vector<XmlMarkup::Attribute> XmlMarkup::scanAttributes(int index) const {
  std::vector<Attribute> found;
  const Element& e = record(index);
  // The scan covers only the start tag, whose last character is ">", which ends the loop.
  std::size_t end = e.start + e.startTagLength;
  std::size_t i = e.start + 1;
  while (i < end && !endsName(text_[i])) ++i;
  auto stopsWord = [](wchar_t c) {
    return isBlank(c) || c == L'=' || c == L'>' || c == L'/' || c == L'?';
  };
  for (;;) {
    while (i < end && isBlank(text_[i])) ++i;
    if (i >= end) break;
    wchar_t c = text_[i];
    if (c == L'>' || c == L'/' || c == L'?') break;
    // A quoted value with no name before it, and a stray "=", are skipped without making an
    // attribute.
    if (c == L'"' || c == L'\'') {  // a value without a name
      std::size_t close = text_.find(c, i + 1);
      i = (close == std::wstring::npos || close >= end) ? end : close + 1;
      continue;
    }
    if (c == L'=') {
      ++i;
      continue;
    }
    // A name with no "=" keeps the empty value range 0 to 0. So <a x="1" y> gives x with value 1
    // and y with an empty value.
    Attribute a{i, i, 0, 0};
    while (i < end && !stopsWord(text_[i])) ++i;
    a.nameEnd = i;
    std::size_t j = i;
    while (j < end && isBlank(text_[j])) ++j;
    if (j < end && text_[j] == L'=') {
      ++j;
      while (j < end && isBlank(text_[j])) ++j;
      if (j < end && (text_[j] == L'"' || text_[j] == L'\'')) {
        std::size_t close = text_.find(text_[j], j + 1);
        // A quote not closed within the tag makes the value run to the tag's end.
        if (close == std::wstring::npos || close >= end) close = end;
        a.valueStart = j + 1;
        a.valueEnd = close;
        i = close < end ? close + 1 : end;
      } else {
        a.valueStart = j;
        while (j < end && !isBlank(text_[j]) && text_[j] != L'>') ++j;
        a.valueEnd = j;
        i = j;
      }
    }
    found.push_back(a);
  }
  return found;
}

// Attributes are counted in text order; n past the last gives an empty string.
std::wstring XmlMarkup::getAttribName(int n) const {
  if (current_ == 0 || n < 0) return std::wstring();
  std::vector<Attribute> attributes = scanAttributes(current_);
  if (static_cast<std::size_t>(n) >= attributes.size()) return std::wstring();
  const Attribute& a = attributes[n];
  return text_.substr(a.nameStart, a.nameEnd - a.nameStart);
}

std::wstring XmlMarkup::getAttrib(const std::wstring& name) const {
  if (current_ == 0) return std::wstring();
  for (const Attribute& a : scanAttributes(current_)) {
    // The first attribute whose name matches exactly, with case, wins.
    if (text_.compare(a.nameStart, a.nameEnd - a.nameStart, name) == 0) {
      return decodeEntities(text_, a.valueStart, a.valueEnd);
    }
  }
  return std::wstring();
}

std::vector<std::pair<std::wstring, std::wstring>> XmlMarkup::getAttribs() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  if (current_ == 0) return out;
  std::vector<Attribute> attributes = scanAttributes(current_);
  out.reserve(attributes.size());
  // Repeated names are all kept, in text order.
  for (const Attribute& a : attributes)
    out.emplace_back(text_.substr(a.nameStart, a.nameEnd - a.nameStart),
                     decodeEntities(text_, a.valueStart, a.valueEnd));
  return out;
}

std::wstring XmlMarkup::getData() const {
  if (current_ == 0) return std::wstring();
  return elementData(current_);
}

// Only a leaf element with an end tag has data: an element with children, an empty element or one
// not ended gives an empty string.
std::wstring XmlMarkup::elementData(int index) const {
  const Element& e = record(index);
  if (e.firstChild != 0) return std::wstring();
  if (e.flags & (kFlagEmptyElement | kFlagNotEnded)) return std::wstring();
  std::size_t from = e.start + e.startTagLength;
  // The last "<" inside the element's range is the start of its end tag.
  std::size_t endTag = text_.rfind(L'<', e.start + e.length - 1);
  if (endTag == std::wstring::npos || endTag < from) return std::wstring();
  std::size_t contentEnd = text_.find(L'<', from);
  // If no markup lies between the start tag and the end tag, the content is decoded in one piece.
  if (contentEnd >= endTag) return decodeEntities(text_, from, endTag);

  std::wstring out;
  std::wstring content = text_.substr(from, endTag - from);
  std::size_t pos = 0;
  for (;;) {
    Token t = readNode(content, pos);
    if (t.kind == kNodeEnd) break;
    if (t.kind == kNodeText) out += decodeEntities(content, t.start, t.end);
    else if (t.kind == kNodeCData) out += content.substr(t.start + 9, t.end - t.start - 12);
    pos = t.end;
  }
  return out;
}

}  // namespace utility
