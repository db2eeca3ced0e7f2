#include "app/modules.h"

#include "app/form1.h"
#include "db/bind.h"
#include "system/bind.h"

namespace posshell::app {

void bindModules(TForm1& form)
{
    system::bindRegistryAndFileCommands(form.console(), form);
    db::bindCommands(form.console(), form);
}

} // namespace posshell::app
