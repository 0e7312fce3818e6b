#pragma once
// The whole framework layer in one include.

#include "gui/application.hpp"
#include "gui/color.hpp"
#include "gui/element.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/geometry.hpp"
#include "gui/layout.hpp"
#include "gui/list.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"
#include "gui/window.hpp"
