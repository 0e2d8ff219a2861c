#include "music/music_player.h"

#include <adplug/opl.h>
#include <adplug/rad2.h>

#include "music/module_check.h"
#include "music/module_file.h"

namespace tav0lin {

namespace {

constexpr OplRegister kFirstOperatorRegister = 0x20;
constexpr OplRegister kLastChannelRegister = 0xF5;
constexpr OplRegister kTestRegister = 0x01;
constexpr std::uint8_t kWaveformSelectEnable = 0x20;
constexpr OplRegister kCsmKeySplitRegister = 0x08;
constexpr OplRegister kRhythmRegister = 0xBD;

// Only for the library's messages: the loader reads whatever the provider opens.
constexpr const char* kModuleName = "tune.rad";

void silenceBothBanks(OplBus& chip) {
    for (unsigned bank = 0; bank < kOplBankCount; ++bank) {
        for (OplRegister reg = kFirstOperatorRegister; reg <= kLastChannelRegister; ++reg) {
            chip.write(static_cast<OplRegister>(bank * kOplSecondBank + reg), 0);
        }
    }
}

}  // namespace

// The library addresses the second bank by selecting chip 1; the bus takes the bank in the
// register number instead.
class MusicPlayer::Adapter final : public Copl {
  public:
    explicit Adapter(OplBus& chip) : chip_(chip) { currType = TYPE_OPL3; }

    void write(int reg, int val) override {
        chip_.write(static_cast<OplRegister>(currChip * kOplSecondBank + (reg & 0xFF)),
                    static_cast<std::uint8_t>(val));
    }
    // The player resets the chip with register writes of its own and never asks for this.
    void init() override {}

  private:
    OplBus& chip_;
};

MusicPlayer::MusicPlayer(OplBus& chip) : chip_(chip), adapter_(std::make_unique<Adapter>(chip)) {}

MusicPlayer::~MusicPlayer() = default;

bool MusicPlayer::playerInit(std::span<const std::uint8_t> module) {
    song_.reset();
    silenceBothBanks(chip_);
    chip_.write(kTestRegister, kWaveformSelectEnable);
    chip_.write(kCsmKeySplitRegister, 0);
    chip_.write(kRhythmRegister, 0);
    if (checkModule(module)) {
        return false;
    }
    auto song = std::make_unique<Crad2Player>(adapter_.get());
    if (!song->load(kModuleName, ModuleFile(module))) {
        silenceBothBanks(chip_);
        return false;
    }
    song_ = std::move(song);
    return true;
}

void MusicPlayer::playerTick() {
    if (song_) {
        song_->update();
    }
}

void MusicPlayer::playerSilence() {
    silenceBothBanks(chip_);
}

std::optional<SongPosition> MusicPlayer::position() const {
    if (!song_) {
        return std::nullopt;
    }
    return SongPosition{song_->getorder(), song_->getrow()};
}

}  // namespace tav0lin
