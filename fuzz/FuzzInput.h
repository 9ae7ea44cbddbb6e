#ifndef FuzzInput_H
#define FuzzInput_H

// Typed values read one after the other from a fuzzer's byte string. Reads past the end give
// the smallest value of their range, so every prefix of an input is an input too.
//
// Encodings (one tag byte, sometimes followed by payload bytes):
// - Count(low, high): low + byte % (high − low + 1).
// - Index(n): byte % n for bytes below 248; 248 … 255 give −1, n, n + 1, INT_MIN, INT_MAX,
//   −n, 2n and 3n: indices just outside or far outside 0 … n − 1.
// - Coordinate(): bytes 0 … 239 give the grid value (byte − 120) / 8; 240 … 255 give 1e30,
//   −1e30, 1e-30, −1e-30, a raw double (8 more bytes), 1e15 × grid, (next − 128) × 1e-9 (almost
//   coincident), 1e300, NaN, +inf, −inf, 1e-300, 1e-6 × grid, 0, 1, −1.
// - Coefficient(): bytes 0 … 127 give 8 × byte, 128 … 191 give (byte − 128) / 64, 192 … 223
//   give −(byte − 191), 224 … 255 give 1e30, −1e30, 1e-30, a raw double, NaN, +inf, then
//   1000 × (byte − 229).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : _Data(data), _Size(size) {}

    bool AtEnd() const { return _Position >= _Size; }

    std::uint8_t Byte() { return _Position < _Size ? _Data[_Position++] : 0; }

    bool Flag() { return (Byte() & 1) != 0; }

    int Count(int low, int high) {
        const unsigned span = static_cast<unsigned>(high - low) + 1u;
        return low + static_cast<int>(Byte() % span);
    }

    int Index(int n) {
        const std::uint8_t b = Byte();
        if (b < 248)
            return n > 0 ? b % n : 0;
        const int outside[8] = {-1, n, n + 1, INT_MIN, INT_MAX, -n, 2 * n, 3 * n};
        return outside[b - 248];
    }

    double Coordinate() {
        const std::uint8_t b = Byte();
        if (b < 240)
            return Grid(b);
        switch (b) {
        case 240:
            return 1e30;
        case 241:
            return -1e30;
        case 242:
            return 1e-30;
        case 243:
            return -1e-30;
        case 244:
            return RawDouble();
        case 245:
            return 1e15 * Grid(Byte());
        case 246:
            return (Byte() - 128) * 1e-9;
        case 247:
            return 1e300;
        case 248:
            return std::numeric_limits<double>::quiet_NaN();
        case 249:
            return std::numeric_limits<double>::infinity();
        case 250:
            return -std::numeric_limits<double>::infinity();
        case 251:
            return 1e-300;
        case 252:
            return 1e-6 * Grid(Byte());
        case 253:
            return 0.0;
        case 254:
            return 1.0;
        default:
            return -1.0;
        }
    }

    double Coefficient() {
        const std::uint8_t b = Byte();
        if (b < 128)
            return 8.0 * b;
        if (b < 192)
            return (b - 128) / 64.0;
        if (b < 224)
            return -(b - 191.0);
        switch (b) {
        case 224:
            return 1e30;
        case 225:
            return -1e30;
        case 226:
            return 1e-30;
        case 227:
            return RawDouble();
        case 228:
            return std::numeric_limits<double>::quiet_NaN();
        case 229:
            return std::numeric_limits<double>::infinity();
        default:
            return 1000.0 * (b - 229);
        }
    }

private:
    static double Grid(std::uint8_t b) { return (b - 120) / 8.0; }

    double RawDouble() {
        std::uint8_t bytes[sizeof(double)];
        for (std::uint8_t& byte : bytes)
            byte = Byte();
        double value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    const std::uint8_t* _Data;
    std::size_t _Size;
    std::size_t _Position = 0;
};

#endif
