// Folders the commands open besides the data folder: the user backups'
// folder belongs to the backups (maintenance/user_backup.h).
#pragma once

#include "maintenance/user_backup.h"
