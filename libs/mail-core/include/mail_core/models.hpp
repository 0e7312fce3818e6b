#pragma once
// The records shared by the three programs, with their JSON forms.
#include "mail_core/codec.hpp"
#include "mail_core/models/ids.hpp"
