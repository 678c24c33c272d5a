#include "SSH/SSHKeyManager.h"
