#include "packer/image_builder.h"
