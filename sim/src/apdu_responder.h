// A small ISO 7816-4 card: three files and five instructions (CLA 00 only).
//
//   3F 00                      MF (DF)       FCI 6F 07 83 02 3F 00 82 01 38
//   2F 02                      EF, 8 bytes   FCI 6F 0B 83 02 2F 02 82 01 01 80 02 00 08
//   F0 56 41 52 4E 4F 4B 01    application   FCI 6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38
//
//   A4 SELECT        P1 00 by file id (2 bytes), P1 04 by name; P2 00 (FCI) or 0C (none).
//                    Known: T=0 61 xx (fetch the FCI with GET RESPONSE), otherwise the FCI and
//                    90 00 when Le is present, 90 00 without; unknown 6A 82; other P1/P2 6A 86.
//   C0 GET RESPONSE  P1P2 00 00, Le: the pending data; 61 xx while more remains; 6C xx for an Le
//                    above what remains; 69 85 with nothing pending.
//   B0 READ BINARY   the selected EF from offset P1P2: 69 86 without an EF, 6B 00 past its end,
//                    6C xx for an Le above what remains.
//   84 GET CHALLENGE P1P2 00 00, Le bytes (0: 256) of a fixed sequence.
//   other INS        6D 00; CLA other than 00: 6E 00; malformed length or fewer than 4 bytes: 67
//   00.
#ifndef VARNOK_SIM_APDU_RESPONDER_H
#define VARNOK_SIM_APDU_RESPONDER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varnok::sim {

class ApduResponder {
public:
    // `t0`: answer data only through GET RESPONSE. `ef_content`: the 8 bytes of EF 2F 02.
    ApduResponder(bool t0, std::vector<std::uint8_t> ef_content);

    // The answer APDU (data and SW1 SW2) to one command APDU.
    std::vector<std::uint8_t> Process(std::span<const std::uint8_t> apdu);
    const std::vector<std::uint8_t>& Selected() const { return selected_; }
    std::uint32_t Count() const { return count_; }

private:
    std::vector<std::uint8_t> Select(std::uint8_t p1, std::uint8_t p2,
                                     std::span<const std::uint8_t> name, bool has_le,
                                     std::size_t le);

    bool t0_;
    std::vector<std::uint8_t> ef_content_;
    std::vector<std::uint8_t> selected_;
    std::vector<std::uint8_t> pending_;
    std::uint32_t count_ = 0;
    std::uint8_t challenge_ = 0x5A;
};

}  // namespace varnok::sim

#endif
