#include "installer/model/state.hpp"
