#include "merge.hpp"
