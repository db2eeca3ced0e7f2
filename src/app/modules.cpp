#include "app/modules.h"

#include "app/form1.h"

namespace posshell::app {

void bindModules(TForm1& form)
{
    (void)form;
}

} // namespace posshell::app
