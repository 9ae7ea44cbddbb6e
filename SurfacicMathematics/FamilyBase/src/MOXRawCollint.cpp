#include "MOXRawCollint.h"

MOXRawCollint::MOXRawCollint(int sizeHint) {
    if (sizeHint > 0)
        _Items.reserve(static_cast<std::size_t>(sizeHint));
}

int MOXRawCollint::Append(int v) {
    _Items.push_back(v);
    return 0;
}
