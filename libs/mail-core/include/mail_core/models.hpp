#pragma once
// The records shared by the three programs, with their JSON forms.
#include "base/codec.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/agents.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/models/style.hpp"
