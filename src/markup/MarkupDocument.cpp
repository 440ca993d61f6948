// MarkupDocument: construction, the text buffer, the element index and its storage.
#include "markup/MarkupDocument.h"

#include <algorithm>
#include <cstring>

namespace dockgate {

namespace detail {

bool NamesMatch(std::string_view scanned, const char* other) {
  if (other == nullptr) other = "";
  // Compare the scanned bytes against other without reading past other's NUL.
  std::size_t i = 0;
  for (; i < scanned.size(); ++i) {
    if (other[i] == '\0' || other[i] != scanned[i]) return false;
  }
  const char rest = other[i];
  return rest == '\0' || rest == ' ' || rest == '=' || rest == '/' || rest == '[' || rest == ']';
}

}  // namespace detail

MarkupDocument::MarkupDocument(const char* text, const platform::LeadByteTable& leadBytes)
    : leadBytes(leadBytes),
      hasLeadBytes(std::find(leadBytes.begin(), leadBytes.end(), true) != leadBytes.end()) {
  SetText(text);
}

MarkupDocument::~MarkupDocument() {
  if (table != nullptr) {
    const std::uint32_t blocks = capacity == 0 ? 0 : (capacity - 1) / kBlockSize + 1;
    for (std::uint32_t b = 0; b < blocks; ++b) delete[] table[b];
    delete[] table;
  }
}

bool MarkupDocument::SetText(const char* text) {
  const std::size_t length = text == nullptr ? 0 : std::strlen(text);
  // The storage is reused when it is large enough: a document reloaded with texts of similar
  // size (a check list, then its answer) allocates once.
  if (buffer == nullptr || length > bufferCapacity) {
    buffer.reset(new char[length + 1 + kPadding]);
    bufferCapacity = length;
    std::memset(buffer.get() + length, 0, 1 + kPadding);
  }
  // The text goes to the end of the storage, the gap before it: edits, which mostly run
  // from the front of the text to its end, then move only the bytes they pass.
  const std::size_t gap = bufferCapacity - length;
  if (length != 0) std::memcpy(buffer.get() + gap, text, length);
  textLength = length;
  gapStart = 0;
  gapLength = gap;
  if (length == 0) buffer[0] = '\0';  // an empty text is all gap: its NUL is the gap's first byte
  pendingShifts.clear();
  pendingGrowth = 0;
  error.clear();
  return ParseDocument();
}

bool MarkupDocument::WellFormed() const {
  if (table == nullptr || capacity == 0) return false;
  const ElementEntry& document = At(0);
  if ((document.flags & ElementEntry::kIllFormed) != 0 || document.firstChild == 0) return false;
  return At(document.firstChild).nextSibling == 0;
}

std::string MarkupDocument::GetError() const { return error; }

std::string MarkupDocument::GetText() const {
  std::string result;
  result.reserve(textLength);
  result.append(buffer.get(), gapStart);
  result.append(buffer.get() + gapStart + gapLength, textLength - gapStart);
  return result;
}

std::size_t MarkupDocument::TextLength() const { return textLength; }

const char* MarkupDocument::TextFromLeftOfGap(std::size_t offset) const {
  // A read left of the gap: move the bytes between into the gap's far end so that the read
  // sees one contiguous run up to the final NUL.
  std::memmove(buffer.get() + offset + gapLength, buffer.get() + offset, gapStart - offset);
  gapStart = offset;
  return buffer.get() + gapLength;
}

void MarkupDocument::ReplaceText(std::int32_t offset, std::int32_t removeLength, std::string_view insertText) {
  char* room = OpenText(offset, removeLength, insertText.size());
  if (!insertText.empty()) std::memcpy(room, insertText.data(), insertText.size());
}

char* MarkupDocument::OpenText(std::int32_t offset, std::int32_t removeLength, std::size_t insertLength) {
  const auto at = static_cast<std::size_t>(offset);
  const auto remove = static_cast<std::size_t>(removeLength);
  char* data = buffer.get();
  // Move the gap to the edit point; only the bytes between the old and new gap move.
  if (at < gapStart) {
    std::memmove(data + at + gapLength, data + at, gapStart - at);
  } else if (at > gapStart) {
    const std::size_t move = at - gapStart;
    if (move <= 64 && gapLength >= 16) {
      // The short move between two edits in document order, in 16-byte pieces: the copy runs
      // front to back with its source at least 16 bytes ahead, and the last piece may read
      // into the padding after the text and write into the gap's first 16 bytes.
      char* to = data + gapStart;
      const char* from = to + gapLength;
      for (std::size_t i = 0; i < move; i += 16) std::memcpy(to + i, from + i, 16);
    } else {
      std::memmove(data + gapStart, data + gapStart + gapLength, move);
    }
  }
  gapStart = at;
  gapLength += remove;  // the removed bytes join the gap
  const std::size_t newLength = textLength - remove + insertLength;
  if (insertLength > gapLength) {
    // Grow by half again plus 128 bytes so that a run of edits does not reallocate each time.
    const std::size_t newCapacity = newLength + newLength / 2 + 128;
    std::unique_ptr<char[]> grown(new char[newCapacity + 1 + kPadding]);
    const std::size_t tail = textLength - remove - gapStart;
    std::memcpy(grown.get(), data, gapStart);
    const std::size_t newGap = newCapacity - (textLength - remove);
    std::memcpy(grown.get() + gapStart + newGap, data + gapStart + gapLength, tail);
    std::memset(grown.get() + newCapacity, 0, 1 + kPadding);
    buffer = std::move(grown);
    bufferCapacity = newCapacity;
    gapLength = newGap;
    data = buffer.get();
  }
  char* room = data + gapStart;
  gapStart += insertLength;
  gapLength -= insertLength;
  textLength = newLength;
  if (gapStart == textLength && gapLength != 0) data[gapStart] = '\0';
  return room;
}

std::int32_t MarkupDocument::ShiftBefore(std::uint32_t n) const {
  // The last pending shift below n.
  auto it = std::lower_bound(pendingShifts.begin(), pendingShifts.end(), n,
                             [](const PendingShift& s, std::uint32_t v) { return s.position < v; });
  if (it == pendingShifts.begin()) return 0;
  return std::prev(it)->cumulative;
}

void MarkupDocument::ApplyPendingShifts() const {
  if (pendingShifts.empty()) return;
  std::size_t k = 0;
  std::int32_t shift = 0;
  for (std::uint32_t n = 1; n < used; ++n) {
    while (k < pendingShifts.size() && pendingShifts[k].position < n) shift = pendingShifts[k++].cumulative;
    At(n).start += shift;
  }
  pendingShifts.clear();
}

MarkupDocument::EntryView MarkupDocument::Entry(std::uint32_t n) const {
  ApplyPendingGrowth();
  const ElementEntry& e = At(n);
  return EntryView{StartOf(n),       e.length,   e.StartTagLength(), e.EndTagLength(),
                   (e.flags & ElementEntry::kIllFormed) != 0,     e.parent,
                   e.firstChild,     e.nextSibling, e.prevSibling};
}

void MarkupDocument::GrowIndex(std::uint32_t wanted) {
  if (wanted == 0) wanted = used + used / 2;
  if (capacity >= wanted) return;
  const std::uint32_t lastBlock = capacity == 0 ? 0 : (capacity - 1) / kBlockSize;
  std::uint32_t newLastBlock = (wanted - 1) / kBlockSize;
  if (newLastBlock > lastBlock + 1) {
    // One call never adds more than one new block.
    newLastBlock = lastBlock + 1;
    wanted = (lastBlock + 2) * kBlockSize;
  }
  if (tableSlots <= newLastBlock) {
    const std::uint32_t slots = 2 * newLastBlock + 4;
    auto** grown = new ElementEntry*[slots]();
    const std::uint32_t blocks = capacity == 0 ? 0 : lastBlock + 1;
    for (std::uint32_t b = 0; b < blocks; ++b) grown[b] = table[b];
    delete[] table;
    table = grown;
    tableSlots = slots;
  }
  const std::uint32_t lastHeld = capacity == 0 ? 0 : capacity - lastBlock * kBlockSize;
  if (newLastBlock > lastBlock && lastHeld < kBlockSize) {
    auto* full = new ElementEntry[kBlockSize];
    if (lastHeld != 0) std::memcpy(full, table[lastBlock], lastHeld * sizeof(ElementEntry));
    delete[] table[lastBlock];
    table[lastBlock] = full;
  }
  const std::uint32_t newHeld = wanted - kBlockSize * newLastBlock;
  auto* block = new ElementEntry[newHeld];
  if (newLastBlock == lastBlock && lastHeld != 0) {
    std::memcpy(block, table[lastBlock], lastHeld * sizeof(ElementEntry));
    delete[] table[lastBlock];
  }
  table[newLastBlock] = block;
  capacity = wanted;
}

}  // namespace dockgate
