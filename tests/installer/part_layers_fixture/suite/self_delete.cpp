#include "installer/install/install_folder.hpp"
