// posshell: a desktop shell for the web cashier page.
#include "app/application.h"

int main(int argc, char** argv)
{
    return posshell::app::run(argc, argv);
}
