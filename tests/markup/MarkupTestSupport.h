// Helpers shared by the markup tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "markup/MarkupDocument.h"

namespace dockgate {

inline void PrintTo(const MarkupDocument::EntryView& v, std::ostream* os) {
  *os << "{start " << v.start << ", length " << v.length << ", tags " << v.startTagLength << "/" << v.endTagLength
      << (v.illFormed ? ", ill-formed" : "") << ", parent " << v.parent << ", first " << v.firstChild << ", next "
      << v.nextSibling << ", prev " << v.prevSibling << "}";
}

// After an edit the index must equal the index of a fresh parse of the edited text.
inline void ExpectIndexMatchesFreshParse(const MarkupDocument& doc,
                                         const platform::LeadByteTable& leadBytes = platform::AnsiLeadBytes()) {
  const std::string text = doc.GetText();
  MarkupDocument fresh(text.c_str(), leadBytes);
  ASSERT_EQ(doc.Used(), fresh.Used()) << text;
  for (std::uint32_t n = 0; n < fresh.Used(); ++n) {
    ASSERT_EQ(doc.Entry(n), fresh.Entry(n)) << "entry " << n << " of " << text;
  }
}

}  // namespace dockgate
