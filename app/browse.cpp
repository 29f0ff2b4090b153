#include "browse.h"
