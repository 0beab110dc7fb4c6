// Reading runs of 32-bit words (times, positions) into host floats, shared by
// the format modules.
#pragma once

#include <cstdint>

#include "byte_order.h"
#include "ovrel/byte_source.h"
#include "ovrel/status.h"

namespace ovrel::internal {

// Reads `words` words of byte order `order` at `offset` of `in` straight into
// `out` and turns them into host floats in place; a long run from a source that
// reads in parallel goes in shares on several threads (ReadInShares).
// kTruncated (described: `described`, present: where the data ends) when the
// data ends before the last word; kTooLarge when the run does not fit in memory's address range.
Status ReadWords(ByteSource& in, ExactSize offset, ExactSize words, ByteOrder order, ExactSize described,
                 float* out);

}  // namespace ovrel::internal
