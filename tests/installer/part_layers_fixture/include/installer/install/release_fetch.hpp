#pragma once
#include "installer/commands/release_commands.hpp"
#include "installer/model/state.hpp"
