// A byte buffer that one thread keeps from one call to the next, for the PNG encoder
// and decoder: a capture handles frames of one size again and again, and fresh
// buffers of several megabytes would fault in their pages on every call (on some
// machines that costs more than the compression itself). Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace lq {

class ScratchBuffer {
 public:
  // Buffers up to this size are kept after a call; larger ones are let go.
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

  // At least `size` bytes of undefined contents, valid until the lease ends; no data
  // (a false lease) when there is no memory for them.
  class Lease {
   public:
    ~Lease() {
      if (owner_.capacity_ > kKeptBytes) owner_.release();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::uint8_t* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

   private:
    friend class ScratchBuffer;
    Lease(ScratchBuffer& owner, std::uint8_t* data) : owner_(owner), data_(data) {}
    ScratchBuffer& owner_;
    std::uint8_t* data_;
  };

  Lease take(std::size_t size) {
    if (capacity_ < size) {
      release();
      data_.reset(new (std::nothrow) std::uint8_t[size]);
      capacity_ = data_ ? size : 0;
    }
    return Lease(*this, capacity_ >= size ? data_.get() : nullptr);
  }

 private:
  void release() {
    data_.reset();
    capacity_ = 0;
  }
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace lq
