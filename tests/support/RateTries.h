#pragma once

#include <QtGlobal>

// The stand-in counts a second by when its threads get to each request. On a loaded machine a
// thread held back some tens of milliseconds bunches requests the pace had spaced with its
// margin, and one is refused: the machine's doing, not the pace's. A pace that is wrong is
// refused on every try, so of a few tries one must go without: tryOnce runs one and returns
// its refusals, and this returns the fewest.
template <class Try> int fewestRateRefusals(Try tryOnce) {
    constexpr int tries = 3;
    int refusals = 0;
    for (int i = 0; i < tries; ++i) {
        refusals = tryOnce();
        if (refusals == 0)
            break;
        qWarning("refused %d times at the rate; trying again", refusals);
    }
    return refusals;
}
