#pragma once

#include <adplug/fprovide.h>
#include <binstr.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tav0lin {

// Module bytes as the one file the library's loader asks for, whatever name it gives.
class ModuleFile final : public CFileProvider {
  public:
    explicit ModuleFile(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    binistream* open(std::string) const override {
        auto* stream = new binisstream(bytes_.data(), bytes_.size());
        stream->setFlag(binio::BigEndian, false);
        return stream;
    }
    void close(binistream* stream) const override { delete stream; }

  private:
    // binisstream wants a mutable pointer although it only reads.
    mutable std::vector<std::uint8_t> bytes_;
};

}  // namespace tav0lin
