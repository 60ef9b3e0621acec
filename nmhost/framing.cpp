/*
 * Cuts a byte stream into length-prefixed frames and builds such frames. Feed appends bytes to
 * pending_, whose consumed prefix ends at start_, and Next cuts complete frames from it. An
 * incomplete frame announcing at least kDirectFrameBytes is moved by StartDirectFrame into large_,
 * reserved at its full length, which Feed then fills directly. A length above the limit puts the
 * decoder into the oversized state, where all further input is dropped.
 */
#include "nmhost/framing.h"

#include <algorithm>
#include <cstring>

namespace quenta {

void CFrameDecoder::StartDirectFrame() {
  if (largeActive_ || oversized_) return;
  const std::size_t held = pending_.size() - start_;
  if (held < 4) return;
  uint32_t length;
  std::memcpy(&length, pending_.data() + start_, 4);
  // Too long (Next refuses it), short, or complete already: Next takes it
  // from the stream buffer.
  if (length > limit_ || length < kDirectFrameBytes || held - 4 >= length) return;
  const char* first = pending_.data() + start_ + 4;
  FrameBytes body;
  body.reserve(length);
  body.insert(body.end(), first, static_cast<const char*>(pending_.data() + pending_.size()));
  // The moved bytes are wiped from the stream buffer before it is emptied, since frames may carry
  // secrets.
  SecureWipe(pending_.data() + start_, held);
  pending_.clear();
  start_ = 0;
  large_.swap(body);
  largeWant_ = length;
  largeActive_ = true;
}

void CFrameDecoder::Feed(const char* data, std::size_t n) {
  if (oversized_ || !n) return;
  // Bytes go straight into the large frame up to its announced length; any remainder begins the
  // next frame and falls through to the stream buffer.
  if (largeActive_ && large_.size() < largeWant_) {
    const std::size_t take = std::min<std::size_t>(n, largeWant_ - large_.size());
    large_.insert(large_.end(), data, data + take);
    data += take;
    n -= take;
    if (!n) return;
  }
  // Drop what has been consumed before growing, so a long stream of small
  // frames never accumulates.
  if (start_ && start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ > 4096 && start_ * 2 > pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  pending_.insert(pending_.end(), data, data + n);
  StartDirectFrame();
}

CFrameDecoder::Status CFrameDecoder::Next(FrameBytes* body) {
  if (oversized_) return kOversized;
  if (largeActive_) {
    if (large_.size() < largeWant_) return kNeedMore;
    body->swap(large_);
    FrameBytes().swap(large_);  // whatever *body held goes, wiped
    largeActive_ = false;
    StartDirectFrame();  // the bytes that followed may begin another
    return kFrame;
  }
  std::size_t held = pending_.size() - start_;
  if (held < 4) return kNeedMore;
  uint32_t length;
  std::memcpy(&length, pending_.data() + start_, 4);
  if (length > limit_) {
    oversized_ = true;
    refused_ = length;
    pending_.clear();
    start_ = 0;
    return kOversized;
  }
  if (held - 4 < length) {
    // The incomplete frame may now be long enough to move to a buffer of its own.
    StartDirectFrame();
    return kNeedMore;
  }
  const char* first = pending_.data() + start_ + 4;
  body->assign(first, first + length);
  SecureWipe(pending_.data() + start_, 4 + length);
  start_ += 4 + length;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
  return kFrame;
}

std::string EncodeFrame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4 + body.size(), '\0');
  std::memcpy(&frame[0], &length, 4);
  if (!body.empty()) std::memcpy(&frame[4], body.data(), body.size());
  return frame;
}

}  // namespace quenta
