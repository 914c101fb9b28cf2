// Boost.JSON's compiled part, built into this module once: Debian's libboost1.81-dev ships the
// headers but no Boost.JSON library. No other file of a program that links this module may
// include boost/json/src.hpp.
#include <boost/json/src.hpp>
