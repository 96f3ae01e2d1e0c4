#include "diff.hpp"
