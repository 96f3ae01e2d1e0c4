#include "notifications.hpp"
