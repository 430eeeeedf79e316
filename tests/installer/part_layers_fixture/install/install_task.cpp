#include "installer/commands/commands.hpp"
#include "installer/suite/removal.hpp"
