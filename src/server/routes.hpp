#pragma once
// The Local API's route table, registered in its fixed order; the "/ePrescription" routes only
// when prescriptions are switched on.
#include "server/router.hpp"

namespace norvanta::server {

void RegisterRoutes(Router& router, bool eprescription_enabled);

}  // namespace norvanta::server
