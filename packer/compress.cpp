#include "packer/compress.h"
